// Files of the data folder that the file list creator and the upload engine
// both reach: the done files and the reports folder. One definition serves
// both programs, so they agree on where these lie.
#pragma once

class QvString;
class QvStringVector;

namespace qvdone {

// The done files lie in "qvbackup\qvdatacenter" of the data folder and are
// named "qv_done_YYYYMMDD_0.dat".
inline constexpr char kBackupFolder[] = "qvbackup";
inline constexpr char kDoneFolder[] = "qvdatacenter";
inline constexpr char kSentFolder[] = "qv_sent";
inline constexpr char kNamePrefix[] = "qv_done_";
inline constexpr int kNamePrefixLength = 8;
inline constexpr char kNameSuffix[] = "_0.dat";
inline constexpr int kNameSuffixLength = 6;
inline constexpr char kNameTemplate[] = "qv_done_20071228_0.dat";
inline constexpr int kNameLength = 22;
inline constexpr int kNameDateOffset = 8;
inline constexpr int kDateLength = 8;
inline constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace qvdone

// The data folder's "qvbackup" folder (made when missing) + "\qvdatacenter",
// without a trailing separator.
void GetQvDoneFolder(QvString* folder);

// Fills the caller's (empty) list with the full paths of the done files:
// the folder's entries that end ".dat" and hold "qv_done_" within their last
// 22 characters, in byte order, which is date order. A folder that is not
// there holds none (true). A folder that is there but cannot be listed
// leaves the list unchanged and answers false (logged): a caller that moves,
// archives or rewrites this computer's done files stops there.
[[nodiscard]] bool GetListOfQvDoneFilesOnSystem(QvStringVector* list);

// The path of a file of the reports folder "qvreports" of the data folder,
// which is made when missing.
void GetReportsFilePath(const char* name, QvString* path);
