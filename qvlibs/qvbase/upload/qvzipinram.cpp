// The restore downloader's unzip of an archive held in memory: the zip
// library's file functions over one buffer, so nothing touches the disk.
#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <cstdlib>
#include <cstring>

#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "text/qvstring.h"
#include "upload/qvzip.h"

namespace {

// At 1 MiB a piece, an entry of 2.5 MiB takes three reads that bring data and one more that
// returns 0.
constexpr int kReadPieceBytes = 1048576;
// The name the library is asked to open; the functions below ignore it.
constexpr char kInRamFileName[] = "QV_inRam_file_name_flag";

// One archive in memory and the library's read position in it.
struct InRamArchive {
    // Borrowed from the caller and not freed here. position stays at or below length, which
    // ReadInRam relies on when it subtracts the two.
    const unsigned char* bytes = nullptr;
    ZPOS64_T length = 0;
    ZPOS64_T position = 0;
};

// opaque is the InRamArchive set in the function table; returning it as the stream is what hands
// it to the functions below.
voidpf OpenInRam(voidpf opaque, const void*, int mode) {
    // Only reading: the archive is the caller's and stays as it is.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    static_cast<InRamArchive*>(opaque)->position = 0;
    return opaque;
}

uLong ReadInRam(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* archive = static_cast<InRamArchive*>(stream);
    // Cannot wrap, because SeekInRam refuses positions past the end. With length 100, position 90
    // and size 32, only 10 bytes are copied and 10 is returned.
    const ZPOS64_T left = archive->length - archive->position;
    const uLong count = size < left ? size : static_cast<uLong>(left);
    std::memcpy(buffer, archive->bytes + archive->position, count);
    archive->position += count;
    return count;
}

uLong WriteInRam(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T TellInRam(voidpf, voidpf stream) {
    return static_cast<InRamArchive*>(stream)->position;
}

long SeekInRam(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* archive = static_cast<InRamArchive*>(stream);
    ZPOS64_T base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            base = 0;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            base = archive->position;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            base = archive->length;
            break;
        default:
            return -1;
    }
    // Tests the range before forming base + offset, since an unsigned sum could wrap to a small
    // position. With length 100 and base 60, an offset of 40 is taken and 41 is refused. A refused
    // seek leaves position alone.
    if (offset > archive->length || base > archive->length - offset) {
        return -1;
    }
    archive->position = base + offset;
    return 0;
}

int CloseInRam(voidpf, voidpf) {
    return 0;
}

// With 0 here the library takes a read that brings nothing as the end of the data, not as an input
// error.
int ErrorInRam(voidpf, voidpf) {
    return 0;
}

}  // namespace

bool QvZip::QvUnzipSingleFileFromInRamCopyToQvString(const unsigned char* zipBytes, int32_t length,
                                                     QvString* result) {
    constexpr char kHead[] = "ERROR: QvZip::QvUnzipSingleFileFromInRamCopyToQvString";
    if (result == nullptr) {
        QvLogPrintf("%s - NULL outputBufferArg", kHead);
        return false;
    }
    // Cleared ahead of the input test, so a refusal before any data is read doesn't leave the
    // caller's earlier text in it.
    result->Clear();
    // A negative length shares this message. A length of 0 goes on and is refused by the open,
    // which finds no archive in it.
    if (zipBytes == nullptr || length < 0) {
        QvLogPrintf("%s - NULL inputBufferArg", kHead);
        return false;
    }
    const unsigned pid = QvPlatformCurrentProcessId();
    InRamArchive archive;
    archive.bytes = zipBytes;
    archive.length = static_cast<ZPOS64_T>(length);
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenInRam;
    functions.zread_file = ReadInRam;
    functions.zwrite_file = WriteInRam;
    functions.ztell64_file = TellInRam;
    functions.zseek64_file = SeekInRam;
    functions.zclose_file = CloseInRam;
    functions.zerror_file = ErrorInRam;
    // archive is a local that the library reaches through this pointer, so unz must be closed on
    // each path before the function returns.
    functions.opaque = &archive;

    unzFile unz = unzOpen2_64(kInRamFileName, &functions);
    if (unz == nullptr) {
        QvLogPrintf(
            "%s (processId=%u) - could not open file: InRam_so_no_FileName, numBytesOfData=%d",
            kHead, pid, length);
        return false;
    }
    // Usable only once unz is open, because it closes it.
    auto fail = [&](const QvString& detail) {
        QvLogPrintf("%s (processId=%u) - %s, for file: InRam_so_no_FileName, numBytesOfData=%d",
                    kHead, pid, detail.GetCStr(), length);
        unzClose(unz);
        return false;
    };
    unz_global_info64 global{};
    int error = unzGetGlobalInfo64(unz, &global);
    if (error != UNZ_OK) {
        return fail(QvString("unzGetGlobalInfo had err=%d", error));
    }
    if (global.number_entry == 0 || unzGoToFirstFile(unz) != UNZ_OK) {
        QvLogPrintf(
            "ERROR: QvZip::QvUnzipSingleFileFromInRamCopyToQvString zip does not contain a file: "
            "InRam_so_no_FileName, numBytesOfData=%d",
            length);
        unzClose(unz);
        return false;
    }
    error = unzOpenCurrentFilePassword(unz, nullptr);
    if (error != UNZ_OK) {
        return fail(QvString("unzOpenCurrentFilePassword had err=%d", error));
    }
    char* piece = static_cast<char*>(std::malloc(kReadPieceBytes));
    if (piece == nullptr) {
        unzCloseCurrentFile(unz);
        return fail(QvString("malloc bufForBlockOfFile failed"));
    }
    bool ok = true;
    for (;;) {
        const int got = unzReadCurrentFile(unz, piece, kReadPieceBytes);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            QvLogPrintf(
                "%s (processId=%u) - unzReadCurrentFile had err=%d, for file: "
                "InRam_so_no_FileName, numBytesOfData=%d",
                kHead, pid, got, length);
            ok = false;
            break;
        }
        const int32_t before = result->GetLength();
        result->Append(piece, got);
        // The length shows whether Append took the whole piece: with 1048576 before and 500 got,
        // it must now be 1049076.
        if (result->GetLength() != before + got) {
            QvLogPrintf(
                "%s (processId=%u) - malloc bufForBlockOfFile failed for file: "
                "InRam_so_no_FileName, numBytesOfData=%d",
                kHead, pid, length);
            ok = false;
            break;
        }
    }
    // Good and failed reads both come here, so piece, entry and archive are released either way.
    // After a failure result keeps the pieces appended so far, and callers must go by the return
    // value.
    std::free(piece);
    // A damaged entry shows here: the library checks the CRC at its end.
    error = unzCloseCurrentFile(unz);
    // An earlier read or append error is already logged, so a close error is reported only for a
    // run that was good until now.
    if (ok && error != UNZ_OK) {
        QvLogPrintf(
            "%s (processId=%u) - unzCloseCurrentFile had err=%d, for file: "
            "InRam_so_no_FileName, numBytesOfData=%d",
            kHead, pid, error, length);
        ok = false;
    }
    error = unzClose(unz);
    if (error != UNZ_OK) {
        QvLogPrintf(
            "%s (processId=%u) - unzClose had err=%d, for file: InRam_so_no_FileName, "
            "numBytesOfData=%d",
            kHead, pid, error, length);
        return false;
    }
    return ok;
}
