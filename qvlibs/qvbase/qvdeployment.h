// Values the suite leaves to its deployment: service domains, publisher name
// and certificate, the data centre's public key, scramble tables.
// Every value that a deployment may change lives here and nowhere else.
#pragma once

// ---------------------------------------------------------------------------
// Service domains.
//
// Each environment of the data centre has its own domain. A central authority
// is "https://ca" + three-digit cluster number + "." + domain + "/"; the
// cloud-storage API server of the same cluster is "api" + the cluster number
// on the matching cloud-API domain; the public file store is "f" + three
// digits on the matching storage domain. Every comparison with these texts
// ignores letter case.
//
//   environment   clusters     central authority  cloud-storage API   file store
//   production    000 to 008   quorvane.com       quorvanecloud.com   quorvanefiles.com
//   staging 1     900, 901     quorvane.net       quorvanecloud.net   quorvanefiles.net
//   staging 2     910, 911     quorvane.org       quorvanecloud.org   quorvanefiles.org
//   test          (configured) quorvane.io        quorvanecloud.io    -
//   development   100, 101     quorvane.dev       quorvanecloud.dev   quorvanefiles.dev
// ---------------------------------------------------------------------------

inline constexpr char kQvProductionDomain[] = "quorvane.com";
inline constexpr char kQvStaging1Domain[] = "quorvane.net";
inline constexpr char kQvStaging2Domain[] = "quorvane.org";
inline constexpr char kQvTestDomain[] = "quorvane.io";
inline constexpr char kQvDevelopmentDomain[] = "quorvane.dev";

inline constexpr char kQvProductionCloudApiDomain[] = "quorvanecloud.com";
inline constexpr char kQvStaging1CloudApiDomain[] = "quorvanecloud.net";
inline constexpr char kQvStaging2CloudApiDomain[] = "quorvanecloud.org";
inline constexpr char kQvTestCloudApiDomain[] = "quorvanecloud.io";
inline constexpr char kQvDevelopmentCloudApiDomain[] = "quorvanecloud.dev";

inline constexpr char kQvProductionStorageDomain[] = "quorvanefiles.com";
inline constexpr char kQvStaging1StorageDomain[] = "quorvanefiles.net";
inline constexpr char kQvStaging2StorageDomain[] = "quorvanefiles.org";
inline constexpr char kQvDevelopmentStorageDomain[] = "quorvanefiles.dev";

// The domain labels (the text between the dots) of the central authorities
// and of the cloud-storage API; an address of one is turned into the other by
// swapping the label.
inline constexpr char kQvCentralAuthorityDomainLabel[] = "quorvane";
inline constexpr char kQvCloudApiDomainLabel[] = "quorvanecloud";

// ---------------------------------------------------------------------------
// The development data centre's RSA-2048 public key (PEM, SubjectPublicKeyInfo
// form, as PEM_read_bio_RSA_PUBKEY reads it). Encrypted upload files made with
// it can be opened by the local data centre, which holds the matching private
// key (tools/localdc/keys/); no client program ever carries that private key.
// ---------------------------------------------------------------------------
inline constexpr char kQvDevelopmentDataCenterPublicKeyPem[] = R"PEM(-----BEGIN PUBLIC KEY-----
MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAwssVA+ElonQ427jXE4aJ
yrC5d6M/ujdofcXjbWUVrQ/R2DCodftdAQThH15rvlPbvq2gS6nVYMRIIa/mc4CA
FO8Ze+o4FomRmhY7OKLVY7Gkw9XlV8GW8irHdnMSkqqnXZ7PW4bRcqN19YfzvOPZ
sjlL6vyQCzxZOr2rgHAkWobDeJdnu7yWBIninzdH6MugXj1Gqzvst5xCa9EoyPjm
Yi1ptaDkyIHoOL6alig+StohEPTwe2/XurQfe9lZjJDUlpE6frO1dtxfHNBnlrop
uy/558+kW7zTnOWTFbbDjefo3C/cqySCPHpasY8uAFTXp+doLn5dp/FipWGzhm+d
ZQIDAQAB
-----END PUBLIC KEY-----
)PEM";
