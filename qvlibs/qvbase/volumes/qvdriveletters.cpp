// Moving a volume from one drive letter to another.
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvdrives.h"
#include "qvmountpoints.h"
#include "text/qvstring.h"

// Moves a volume by looking up its volume name, removing the old letter's mount point and setting
// one for the new letter. Only the first character of each argument counts, so "D" and "D:\x" both
// give "D:\". Each step runs only if the one before it succeeded.
bool QvFile::RenameDiskPartition(const char* fromLetter, const char* toLetter) {
    if (fromLetter == nullptr || toLetter == nullptr || fromLetter[0] == '\0' ||
        toLetter[0] == '\0') {
        return false;
    }
    QvString from;
    from.AppendChar(fromLetter[0]);
    from.Append(":\\");
    QvString to;
    to.AppendChar(toLetter[0]);
    to.Append(":\\");

    // A letter in use is refused before the volume leaves its own.
    if (qvhost::FindDrive(toLetter[0], nullptr)) {
        QvLogPrintf("ERROR: QvFile::RenameDiskPartition - %s is in use already", to.GetCStr());
        return false;
    }
    std::string volumeName;
    uint32_t error = qvhost::GetVolumeNameForVolumeMountPoint(from.GetCStr(), &volumeName);
    if (error != 0) {
        QvLogPrintf(
            "ERROR: QvFile::RenameDiskPartition - GetVolumeNameForVolumeMountPoint of %s "
            "failed (%u)",
            from.GetCStr(), error);
        return false;
    }
    // From here until a mount point is set again the old letter is gone, so the volume name must
    // already be in hand: both the move and the way back need it.
    error = qvhost::DeleteVolumeMountPoint(from.GetCStr());
    if (error != 0) {
        QvLogPrintf("ERROR: QvFile::RenameDiskPartition - DeleteVolumeMountPoint of %s failed (%u)",
                    from.GetCStr(), error);
        return false;
    }
    error = qvhost::SetVolumeMountPoint(to.GetCStr(), volumeName);
    if (error == 0) {
        return true;
    }
    QvLogPrintf("ERROR: QvFile::RenameDiskPartition - SetVolumeMountPoint to %s failed (%u)",
                to.GetCStr(), error);
    // Putting the old letter back does not change the result: the caller still gets false, because
    // the move failed.
    error = qvhost::SetVolumeMountPoint(from.GetCStr(), volumeName);
    if (error != 0) {
        QvLogPrintf(
            "ERROR: QvFile::RenameDiskPartition - Unable to restore drive letter back to %s "
            "(%u)",
            from.GetCStr(), error);
    }
    return false;
}
