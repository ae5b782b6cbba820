// Signatures for tests of the signature check (qvsignature.h): a detached
// CMS signature of a file beside it, made with a test signer's certificate
// and key, carrying the program and publisher information that signed
// installers carry (or none, or any encoding a test wants to try).
#pragma once

#include <string>

// The DER encoding of the program and publisher information: the program
// name as a BMPString (ASCII text), the more-info and publisher links as
// URLs; an empty text leaves that field out.
std::string QvTestProgramInfo(const std::string& programName, const std::string& moreInfoUrl,
                              const std::string& publisherUrl = "");

// The program information signed installers of these tests carry.
std::string QvTestInstallerProgramInfo();

// Writes the DER signature of the file at hostPath to hostPath + ".p7s",
// signed by the certificate and private key in the PEM files given. Unless
// programInfoDer is empty, the signer carries it as the signed attribute
// 1.3.6.1.4.1.311.2.1.12. False when a file cannot be read or written or
// OpenSSL refuses.
bool QvSignFileForTesting(const std::string& hostPath, const std::string& certificateFile,
                          const std::string& keyFile, const std::string& programInfoDer);
