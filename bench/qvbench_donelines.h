// Done lines for the benchmarks, made from a file number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "donelines/qvdonelines.h"
#include "text/qvstring.h"

namespace qvbench {

// The version-5 plus line of file id `file` (its name and size follow from
// the number), stored at eventTime by host hguid into vault target cvt.
inline std::string DonePlusLine(int64_t file, const char* eventTime, const char* hguid,
                                const char* cvt) {
    static const QvString sha1("0123456789abcdef0123456789abcdef01234567"), seq("00000"),
        creation("0000018de5f00000"), mod("0000018de5f0ffff");
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(file));
    char path[96];
    std::snprintf(path, sizeof path, "C:\\Users\\ann\\Documents\\f%04lld\\report-%09lld.docx",
                  static_cast<long long>(file % 5000), static_cast<long long>(file));
    const QvString host(hguid), target(cvt), when(eventTime), name(path);
    QvString line;
    CreateVer5_plusLineForQvDoneFile(&host, &when, &when, "---", id, id, &sha1, "0", &seq, &target,
                                     "07", &creation, &mod, "-", file * 7919 % 10000000, &name,
                                     &line);
    return line.GetCStr();
}

}  // namespace qvbench
