// The development data centre's RSA private key (PEM, PKCS #1), the partner of
// kQvDevelopmentDataCenterPublicKeyPem in qvdeployment.h. Part of the local
// data centre only; no client program links it.
#pragma once

const char* QvLocalDcDevelopmentPrivateKeyPem();
