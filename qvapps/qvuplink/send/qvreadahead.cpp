#include "send/qvreadahead.h"

#include <cstdlib>
#include <utility>

#include "files/qvfile.h"
#include "qvprocessors.h"
#include "system/qvparallel.h"
#include "text/qvutil.h"

QvReadAheadFile::~QvReadAheadFile() {
    free(data);
}

char* QvReadAheadFile::TakeData() {
    count = 0;
    return std::exchange(data, nullptr);
}

void QvReadFilesAhead(const std::vector<QvReadAheadFile*>& files, int64_t mostBytes) {
    auto readOne = [&files, mostBytes](int32_t i) {
        QvReadAheadFile& file = *files[static_cast<size_t>(i)];
        file.exists = QvFile::GetInfoAboutFileOrDir(file.path.GetCStr(), &file.before);
        if (!file.exists || file.before.fileSizeInBytes > mostBytes) {
            return;
        }
        file.data = QvFile::ReadFileIntoBuf(file.path.GetCStr(), &file.count);
        if (file.data == nullptr) {
            return;
        }
        QvUtil::Sha1HexOfBuffer(reinterpret_cast<unsigned char*>(file.data), file.count,
                                &file.sha1);
        QvFile::GetInfoAboutFileOrDir(file.path.GetCStr(), &file.after);
    };
    QvForEachIndexInParallel(static_cast<int32_t>(files.size()), QvUsableProcessorCount(), readOne);
}
