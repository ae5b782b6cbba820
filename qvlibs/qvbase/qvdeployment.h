// Values the suite leaves to its deployment: service domains, publisher name
// and certificate, the data centre's public key, scramble tables.
// Every value that a deployment may change lives here and nowhere else.
#pragma once
