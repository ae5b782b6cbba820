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
// The built-in addresses of the data centre (each ends with "/"): the
// production central authority of cluster 000, taken when the install file
// names none, and the fallbacks of the addresses derived from a central
// authority's (state/qvdatacenterurl.h): the account web site, the
// cloud-storage API server of cluster 000 and the help centre. The public web
// site's fallback is kQvHomePageUrl below.
// ---------------------------------------------------------------------------
inline constexpr char kQvProductionCentralAuthorityUrl[] = "https://ca000.quorvane.com/";
inline constexpr char kQvAccountWebSiteUrl[] = "https://secure.quorvane.com/";
inline constexpr char kQvProductionCloudApiUrl[] = "https://api000.quorvanecloud.com/";
inline constexpr char kQvHelpCentreUrl[] = "https://help.quorvane.com/";

// ---------------------------------------------------------------------------
// The restore downloader's environments: for each, the central authority
// that answers its sign-in and restore requests and the cloud API server its
// first sign-in request goes to (each ends with "/").
// ---------------------------------------------------------------------------
inline constexpr char kQvStaging1CentralAuthorityUrl[] = "https://ca900.quorvane.net/";
inline constexpr char kQvStaging1CloudApiUrl[] = "https://api900.quorvanecloud.net/";
inline constexpr char kQvStaging2CentralAuthorityUrl[] = "https://ca910.quorvane.org/";
inline constexpr char kQvStaging2CloudApiUrl[] = "https://api910.quorvanecloud.org/";
inline constexpr char kQvTestCentralAuthorityUrl[] = "https://ca000.quorvane.io/";
inline constexpr char kQvTestCloudApiUrl[] = "https://api000.quorvanecloud.io/";

// ---------------------------------------------------------------------------
// The REST API of the restore client in the four environments its
// configuration file lists ("production", "staging1", "staging2", "local"):
// one host name, the environment told by the last four characters, which the
// client compares with the data centre named in the install file.
// ---------------------------------------------------------------------------
inline constexpr char kQvRestApiProductionUrl[] = "https://restapi.quorvane.com";
inline constexpr char kQvRestApiStaging1Url[] = "https://restapi.quorvane.net";
inline constexpr char kQvRestApiStaging2Url[] = "https://restapi.quorvane.pet";
inline constexpr char kQvRestApiLocalUrl[] = "https://restapi.quorvane.xyz";
// Where the restore client lists the account's computers when the signed-in
// session names no restore address of its own.
inline constexpr char kQvRestClientDefaultClusterUrl[] = "https://restore000.quorvane.com";

// ---------------------------------------------------------------------------
// The cloud storage API: the operator's public address, where the bucket
// tools authorize an account by its id and application key, and the
// identifier this backup client gives of itself when it opens a sign-in
// session.
// ---------------------------------------------------------------------------
inline constexpr char kQvR7PublicApiUrl[] = "https://api.quorvanecloud.com";
inline constexpr char kQvR7ClientType[] = "com.quorvane.backup.win";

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

// ---------------------------------------------------------------------------
// The qvsanity code: the four positions, among the first eight characters of
// the SHA-1 text, whose characters make the code (ascending, counted from 0:
// the 2nd, 4th, 6th and 8th characters). The data centre computes the same
// code from the value it receives.
// ---------------------------------------------------------------------------
inline constexpr int kQvSanityCodePositions[4] = {1, 3, 5, 7};

// ---------------------------------------------------------------------------
// The fixed check value of four decimal digits that the data-centre requests
// carry in their "qvchk" field.
// ---------------------------------------------------------------------------
inline constexpr char kQvDataCenterCheckValue[] = "4728";

// ---------------------------------------------------------------------------
// Method B, the scrambling of values one process hands to another: the
// encoding table, a permutation of the 256 byte values. The decoding table is
// its inverse, derived from it (qvutil.h), so the two can never disagree.
// Every program of the suite must carry the same table.
// ---------------------------------------------------------------------------
inline constexpr unsigned char kQvMethodBEncodingTable[256] = {
    0xfb, 0xf6, 0x6a, 0xcd, 0x5b, 0x71, 0x25, 0x45, 0x10, 0x29, 0xa2, 0x8f, 0xdf, 0xff, 0x2f, 0x9c,
    0x59, 0xd4, 0x85, 0x89, 0x44, 0xdb, 0x5f, 0x02, 0xc9, 0x76, 0xd7, 0x0b, 0x32, 0x2d, 0x21, 0x30,
    0xad, 0x60, 0x7c, 0x17, 0xc7, 0x8e, 0x2a, 0x1c, 0x9a, 0xc8, 0x1b, 0x39, 0xc4, 0x35, 0xc6, 0xa5,
    0x3b, 0x01, 0x92, 0xa6, 0xc5, 0x9e, 0x24, 0xc2, 0x93, 0x38, 0x0c, 0xeb, 0xf4, 0xa8, 0x61, 0xbd,
    0x33, 0xf3, 0xa3, 0x55, 0x05, 0x57, 0xbb, 0xfc, 0x3a, 0xed, 0x14, 0x36, 0xa4, 0x67, 0x2e, 0x5c,
    0x3d, 0x56, 0x3e, 0x53, 0x5a, 0xcf, 0x6c, 0x63, 0x98, 0xa1, 0x7b, 0x5e, 0x1e, 0x96, 0x07, 0xd9,
    0x64, 0xe4, 0x1d, 0xea, 0xf5, 0x62, 0xe5, 0x26, 0x37, 0xb8, 0xb4, 0x47, 0xac, 0x8a, 0xfe, 0x54,
    0xfd, 0x16, 0xab, 0x7a, 0x52, 0x41, 0xbf, 0x9b, 0x4b, 0xf9, 0x03, 0xb2, 0xd3, 0x81, 0x95, 0xcb,
    0x46, 0x90, 0x4e, 0x91, 0xb6, 0xda, 0x8d, 0xa9, 0x58, 0x65, 0x42, 0xb9, 0x6d, 0x4c, 0xc0, 0x15,
    0xba, 0xce, 0x87, 0x6b, 0xe0, 0x18, 0x78, 0xae, 0xb0, 0xa7, 0x8b, 0xe8, 0xe7, 0x80, 0x84, 0xe3,
    0x12, 0xaa, 0x5d, 0x88, 0x31, 0xb3, 0x7f, 0x82, 0x75, 0xb7, 0xd6, 0xc1, 0xf2, 0x09, 0x68, 0xd0,
    0x83, 0x6e, 0xbe, 0xb1, 0x8c, 0x1f, 0xe6, 0x40, 0x72, 0x50, 0x48, 0x73, 0x22, 0x7e, 0x9f, 0x28,
    0x11, 0x94, 0x49, 0x1a, 0xaf, 0x7d, 0x79, 0x69, 0x0d, 0xf8, 0xe1, 0x4d, 0xd8, 0xb5, 0x9d, 0x77,
    0x4f, 0x20, 0x70, 0xdc, 0xe2, 0xd5, 0x0e, 0x19, 0x0f, 0x0a, 0x6f, 0xd2, 0x00, 0xbc, 0xfa, 0xf1,
    0x08, 0x51, 0x27, 0x99, 0x3c, 0x43, 0xd1, 0xee, 0x86, 0x2b, 0xdd, 0xca, 0xf0, 0x13, 0xf7, 0xc3,
    0xec, 0x2c, 0xef, 0x23, 0x06, 0x3f, 0xcc, 0x34, 0xa0, 0x97, 0x04, 0x74, 0xde, 0x4a, 0x66, 0xe9,
};

// ---------------------------------------------------------------------------
// The publisher of the suite's programs: the signer's name that a downloaded
// installer must carry before it is run, as the publisher's code-signing
// certificate states it, kept as the hexadecimal text of its UTF-8 bytes
// ("Quorvane Inc."). The certificates that make a signature trusted are a
// host setting: "publisher_certificate_file" in the host root's
// "codesigning.json" (qvlibs/qvplatform/qvsignature.h).
// ---------------------------------------------------------------------------
inline constexpr char kQvPublisherNameHex[] = "51756f7276616e6520496e632e";

// ---------------------------------------------------------------------------
// The maker's web addresses that the sign-in success page links to: the site
// that serves its pictures and style sheets, its home page (shown by its
// domain name) and its help page, and the public web-font service.
// ---------------------------------------------------------------------------
inline constexpr char kQvWebAssetSite[] = "https://www.quorvane.com";
inline constexpr char kQvHomePageUrl[] = "https://www.quorvane.com/";
inline constexpr char kQvHomePageText[] = "quorvane.com";
inline constexpr char kQvHelpPageUrl[] = "https://www.quorvane.com/help";
inline constexpr char kQvWebFontStyleSheetUrl[] = "https://fonts.googleapis.com/css?family=Open+Sans:300,400,700";

// ---------------------------------------------------------------------------
// The public web sites the connectivity test asks for their home page, to
// tell a blocked data centre from a computer without any network. Each
// address must hold the site's word ("google", "wikipedia", "reddit") in
// lower case: the test recognises the site by it.
// ---------------------------------------------------------------------------
inline constexpr char kQvConnectivityTestGoogleUrl[] = "https://www.google.com/";
inline constexpr char kQvConnectivityTestWikipediaUrl[] = "https://www.wikipedia.org/";
inline constexpr char kQvConnectivityTestRedditUrl[] = "https://www.reddit.com/";

// ---------------------------------------------------------------------------
// The check values of the two data-centre requests whose "qvchk" field has
// another width than kQvDataCenterCheckValue's four digits: ten digits in the
// host testimony, nine in the backup-state extras.
// ---------------------------------------------------------------------------
inline constexpr char kQvHostTestimonyCheckValue[] = "8306152947";
inline constexpr char kQvBackupStateExtrasCheckValue[] = "530718264";

// ---------------------------------------------------------------------------
// The folder of another backup product that may have been installed on the
// computer before this suite: its identity file ".identity" lies in a folder
// of this name under the common and the users' application-data folders.
// ---------------------------------------------------------------------------
inline constexpr char kQvFossilProductFolderName[] = "Brightkeep";

// ---------------------------------------------------------------------------
// The proof-of-origin marker: 100 bytes that the build places near the end of
// every genuine Windows installer, which the auto-update looks for before it
// hands a download over. Kept with its first two bytes each one less than the
// marker's (QvInstallerProofOfOriginMarker restores them), so the programs'
// own files never hold the marker.
// ---------------------------------------------------------------------------
inline constexpr unsigned char kQvInstallerMarkerStored[100] = {
    0x50, 0x75, 0x4a, 0xe1, 0x87, 0xe2, 0x79, 0x98, 0xc8, 0x77, 0xe0, 0xe2, 0x98, 0xdc, 0x1f, 0x06,
    0x59, 0xf4, 0x36, 0x52, 0xc9, 0x98, 0x1e, 0x0d, 0x03, 0xff, 0x0f, 0xe1, 0x1b, 0xbf, 0xb2, 0xe8,
    0xe1, 0xc6, 0x36, 0x5a, 0xea, 0x84, 0x0a, 0x46, 0xc7, 0x9f, 0x12, 0x22, 0x03, 0x8e, 0xd3, 0x96,
    0xcd, 0xb9, 0x6b, 0x13, 0x58, 0x1d, 0x3b, 0x1f, 0x04, 0xb9, 0x31, 0x6c, 0x36, 0x8a, 0x1e, 0xa9,
    0xf8, 0x83, 0x05, 0xc9, 0x10, 0x65, 0xf8, 0x49, 0xc4, 0x57, 0xf0, 0xc4, 0x43, 0x8f, 0x98, 0x29,
    0x02, 0xee, 0x19, 0x03, 0xd8, 0x7f, 0x11, 0x52, 0x17, 0x67, 0xe3, 0xbc, 0xe8, 0x15, 0x6d, 0xce,
    0xcb, 0xf2, 0x33, 0x23,
};

// ---------------------------------------------------------------------------
// The control panel's About dialog: the home pages of the libraries it
// credits, and the map site its hidden location test opens.
// ---------------------------------------------------------------------------
inline constexpr char kQvLibcurlHomePageUrl[] = "https://curl.se/";
inline constexpr char kQvOpenSslHomePageUrl[] = "https://www.openssl.org/";
inline constexpr char kQvMapSiteUrl[] = "https://www.google.com";
