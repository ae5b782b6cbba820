#include "send/qvreadahead.h"

#include <cstdlib>
#include <utility>

#include "files/qvfile.h"
#include "qvprocessors.h"
#include "system/qvparallel.h"
#include "text/qvutil.h"

QvHeapBytes QvReadAheadFile::TakeData() {
    count = 0;
    return std::move(data);
}

void QvReadFilesAhead(const std::vector<QvReadAheadFile*>& files, int64_t mostBytes) {
    auto readOne = [&files, mostBytes](int32_t i) {
        QvReadAheadFile& file = *files[static_cast<size_t>(i)];
        file.exists = QvFile::GetInfoAboutFileOrDir(file.path.GetCStr(), &file.before);
        if (!file.exists || file.before.fileSizeInBytes > mostBytes) {
            return;
        }
        file.data.reset(reinterpret_cast<unsigned char*>(
            QvFile::ReadFileIntoBuf(file.path.GetCStr(), &file.count)));
        if (file.data == nullptr) {
            return;
        }
        QvUtil::Sha1HexOfBuffer(file.data.get(), file.count, &file.sha1);
        file.afterKnown = QvFile::GetInfoAboutFileOrDir(file.path.GetCStr(), &file.after);
    };
    QvForEachIndexInParallel(static_cast<int32_t>(files.size()), QvUsableProcessorCount(), readOne);
}
