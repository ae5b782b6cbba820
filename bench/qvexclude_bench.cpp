// Exclusion decisions per second over 5 million synthetic Windows paths with
// the full built-in rule set (mandatory text, editable text with every merge
// block), and the heap allocations each decision makes.
//
// The reference on the same run is the least any decision must do: copy the
// path and lower-case it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "settings/qvexcluderule.h"
#include "settings/qvexcluderules_builtin.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"

// ---- Counting heap allocations -------------------------------------------------
// The C heap is interposed in this program so that every allocation (C or
// C++) made while counting is on is counted.
extern "C" {
// The C library's own entry points, as glibc exports them. The replacements below have to forward
// to these, because a call to malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
}

namespace {
// A plain flag with no synchronisation: while it is on, calls from every thread are counted, so
// the measured code has to run on one thread for the count to be exact.
bool g_counting = false;
uint64_t g_allocations = 0;
}  // namespace

// A definition in the program takes the place of the library's, and the usual operator new reaches
// the heap through it, so C++ allocations count too. free needs no replacement, since each block
// still comes from the glibc heap.
extern "C" void* malloc(size_t size) {
    if (g_counting) {
        g_allocations++;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    if (g_counting) {
        g_allocations++;
    }
    return __libc_calloc(count, size);
}

// Each call counts as one allocation, even when the block only shrinks or grows in place.
extern "C" void* realloc(void* pointer, size_t size) {
    if (g_counting) {
        g_allocations++;
    }
    return __libc_realloc(pointer, size);
}

namespace {

constexpr size_t kNumPaths = 5000000;

// ---- Synthetic paths -------------------------------------------------------------

class Random {
public:
    // The seed must not be zero: shifts and exclusive ors of zero give zero, so the sequence would
    // never leave it.
    explicit Random(uint64_t seed) : state_(seed) {}
    // A xorshift step. Each of the three lines can be undone, so a nonzero state never becomes
    // zero, and one seed gives the same sequence on every run.
    uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    template <size_t N>
    const char* Pick(const char* const (&choices)[N]) {
        return choices[Next() % N];
    }
    // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

private:
    uint64_t state_;
};

// The last bytes of the fifth name are a two-byte UTF-8 letter, so some paths are not pure ASCII.
// A hex escape takes in every hex digit after it, so a letter such as "a" placed right behind it
// would change the byte.
const char* const kUsers[] = {"ann", "Bob", "carla.m", "DESKTOP-admin", "Zo\xc3\xab", "j.smith"};
const char* const kDocFolders[] = {"Documents",           "Pictures", "Desktop", "Music", "Videos",
                                   "OneDrive\\Documents", "Downloads"};
const char* const kWords[] = {"Projects", "2019", "2023",  "Taxes",    "Holiday", "Clients",
                              "Reports",  "old",  "Scans", "Invoices", "Family",  "work"};
// Names and extensions are drawn independently, so "Thumbs" can meet "db" and "desktop" can meet
// "ini", giving the names Windows uses for its own files.
const char* const kDocNames[] = {"report",   "budget", "IMG_4821", "letter", "notes",
                                 "draft v2", "Thumbs", "desktop",  "song",   "scan0042"};
const char* const kDocExts[] = {"docx", "xlsx", "pdf", "jpg", "JPG",  "png",
                                "mp3",  "txt",  "db",  "ini", "pptx", "mov"};
// Each entry ends in a backslash because AppendPath puts the file name straight after it. The
// folder tables for programs, temporary files and other volumes keep the same rule.
const char* const kAppData[] = {
    "AppData\\Local\\Temp\\",
    "AppData\\Local\\Google\\Chrome\\User Data\\Default\\",
    "AppData\\Local\\Mozilla\\Firefox\\Profiles\\x1.default\\cache2\\entries\\",
    "AppData\\Roaming\\Microsoft\\Windows\\Recent\\",
    "AppData\\Local\\Packages\\Microsoft.WindowsStore_8wekyb\\LocalState\\",
    "AppData\\Roaming\\Thunderbird\\Profiles\\p.default\\Mail\\",
    "AppData\\Local\\Microsoft\\Windows\\Explorer\\",
    "AppData\\Roaming\\Code\\User\\",
};
const char* const kProgramRoots[] = {"C:\\Program Files\\",
                                     "C:\\Program Files (x86)\\",
                                     "C:\\Windows\\System32\\",
                                     "C:\\Windows\\WinSxS\\",
                                     "C:\\ProgramData\\Microsoft\\Windows Defender\\",
                                     "C:\\ProgramData\\Vendor\\App\\"};
const char* const kProgramNames[] = {"app.exe",    "core.dll",        "config.xml",
                                     "readme.txt", "lang\\en-US.pak", "update.log"};
const char* const kTemp[] = {"C:\\Windows\\Temp\\", "D:\\Temp\\", "C:\\$Recycle.Bin\\S-1-5-21\\",
                             "C:\\work\\src\\.git\\objects\\"};
const char* const kOtherVolumes[] = {"D:\\Photos\\", "E:\\Backup\\", "F:\\Music\\",
                                     "D:\\Users\\ann\\Documents\\"};

// Every draw moves the shared generator on, so adding, removing or reordering one changes all
// later paths, and figures from before and after no longer compare.
void AppendPath(Random& random, std::string& out) {
    // The limits below are cumulative: 45 to 59, for example, is application data, 15 paths in
    // 100. The shares are 45, 15, 15, 10, 10 and 5 percent.
    int kind = random.Below(100);
    if (kind < 45) {  // user documents
        out += "C:\\Users\\";
        out += random.Pick(kUsers);
        out += '\\';
        out += random.Pick(kDocFolders);
        for (int depth = random.Below(4); depth > 0; depth--) {
            out += '\\';
            out += random.Pick(kWords);
        }
        out += '\\';
        out += random.Pick(kDocNames);
        out += '.';
        out += random.Pick(kDocExts);
    } else if (kind < 60) {  // application data of the user
        out += "C:\\Users\\";
        out += random.Pick(kUsers);
        out += '\\';
        out += random.Pick(kAppData);
        out += random.Pick(kDocNames);
        out += random.Below(2) ? ".tmp" : ".dat";
    } else if (kind < 75) {  // programs and the system
        out += random.Pick(kProgramRoots);
        out += random.Pick(kWords);
        out += '\\';
        out += random.Pick(kProgramNames);
    } else if (kind < 85) {  // temporary files
        out += random.Pick(kTemp);
        out += "~tmp";
        out += std::to_string(random.Below(100000));
        out += ".tmp";
    } else if (kind < 95) {  // other volumes
        out += random.Pick(kOtherVolumes);
        out += random.Pick(kWords);
        out += '\\';
        out += random.Pick(kDocNames);
        out += '.';
        out += random.Pick(kDocExts);
    } else {  // long paths
        out += "C:\\Users\\";
        out += random.Pick(kUsers);
        out += "\\Documents";
        // 12 to 23 folders of 30 to 35 bytes each, so even the shortest of these paths has over
        // 360 bytes, beyond the classic Windows limit of 260 characters.
        for (int depth = 12 + random.Below(12); depth > 0; depth--) {
            out += "\\A rather long folder name ";
            out += random.Pick(kWords);
        }
        out += "\\final.docx";
    }
}

// All paths in one block, each followed by its terminator.
struct Paths {
    std::string bytes;
    // One entry more than there are paths. 32 bits suffice: the longest path AppendPath can make
    // takes 849 bytes with its terminator, and 5 million of those stay just under 4 GiB. More or
    // longer paths need a wider type.
    std::vector<uint32_t> starts;
};

// Built on the first call and kept until the process ends, so both benchmarks walk the same paths
// in the same order.
const Paths& SyntheticPaths() {
    static Paths* paths = [] {
        auto* p = new Paths();
        Random random(0x5eed5eed1234ULL);
        // An estimate of 90 bytes a path, 450 MB in all, to spare regrowth; the string still grows
        // if it falls short.
        p->bytes.reserve(kNumPaths * 90);
        p->starts.reserve(kNumPaths + 1);
        for (size_t i = 0; i < kNumPaths; i++) {
            p->starts.push_back(static_cast<uint32_t>(p->bytes.size()));
            AppendPath(random, p->bytes);
            p->bytes += '\0';
        }
        // The closing entry gives the last path an end. The length of path i is starts[i + 1] -
        // starts[i] - 1: starts of 0 and 5 mean 4 bytes and a terminator.
        p->starts.push_back(static_cast<uint32_t>(p->bytes.size()));
        return p;
    }();
    return *paths;
}

// The index with every built-in rule, as a fresh installation loads it.
struct Index {
    // The trailing parentheses value-initialise the heads, so parsing does not begin on
    // indeterminate members.
    std::unique_ptr<QvExcludeFilenameRule[]> heads{
        new QvExcludeFilenameRule[kQvMaxExcludeRuleHeads]()};
    int count = 0;
};

Index& BuiltInIndex() {
    static Index* index = [] {
        auto* i = new Index();
        QvString text;
        // All three texts are parsed into the same heads and count, which the decisions then
        // receive together.
        QvInfoManager::GetBuiltInMandatoryExcludeRulesXml(&text);
        QvInfoManager::ParseExcludeFileNameRules(&text, i->heads.get(), &i->count, "mandatory");
        QvInfoManager::GetBuiltInEditableExcludeRulesXml(&text);
        QvInfoManager::ParseExcludeFileNameRules(&text, i->heads.get(), &i->count, "editable");
        GetBuiltInMergeableExcludeRulesXml(&text);
        QvInfoManager::ParseExcludeFileNameRules(&text, i->heads.get(), &i->count, "merged");
        return i;
    }();
    return *index;
}

void BM_UserWantsThisFileBackedUpEx(benchmark::State& state) {
    // The paths and the index are built here, before counting starts; otherwise their allocations
    // would be charged to the decisions.
    const Paths& paths = SyntheticPaths();
    Index& index = BuiltInIndex();
    QvString path;
    size_t next = 0;
    uint64_t wanted = 0;
    // One warm-up decision makes the decision's work string once.
    path.Set(paths.bytes.data(), static_cast<int32_t>(paths.starts[1] - 1));
    QvInfoManager::UserWantsThisFileBackedUpEx(&path, index.heads.get(), 0, INT64_MAX, index.count);

    // Reset after the warm-up, so what that first decision allocates is left out.
    g_allocations = 0;
    g_counting = true;
    for (auto _ : state) {
        const char* start = paths.bytes.data() + paths.starts[next];
        int32_t length = static_cast<int32_t>(paths.starts[next + 1] - paths.starts[next] - 1);
        // The copy lies inside the timed and counted part, so an allocation made by Set counts
        // towards the decision.
        path.Set(start, length);
        wanted += QvInfoManager::UserWantsThisFileBackedUpEx(&path, index.heads.get(), 1000,
                                                             INT64_MAX, index.count);
        if (++next == kNumPaths) {
            next = 0;
        }
    }
    // Switched off before the counters are filled, since adding an entry to them allocates as
    // well.
    g_counting = false;
    double decisions = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_decision"] = static_cast<double>(g_allocations) / decisions;
    state.counters["wanted_fraction"] = static_cast<double>(wanted) / decisions;
}
// The fixed iteration count equals the number of paths, so a run decides each path exactly once
// and the fractions cover the whole mix.
BENCHMARK(BM_UserWantsThisFileBackedUpEx)->Iterations(kNumPaths)->Unit(benchmark::kNanosecond);

void BM_CopyAndLowerCaseReference(benchmark::State& state) {
    const Paths& paths = SyntheticPaths();
    QvString path;
    QvString lower;
    size_t next = 0;
    for (auto _ : state) {
        const char* start = paths.bytes.data() + paths.starts[next];
        int32_t length = static_cast<int32_t>(paths.starts[next + 1] - paths.starts[next] - 1);
        // The same copy as in the decision benchmark, so the gap between the two times is what
        // deciding costs beyond copying and lower-casing.
        path.Set(start, length);
        lower.Set(&path);
        lower.ToLower();
        // Makes the result count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(lower.GetCStr());
        if (++next == kNumPaths) {
            next = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyAndLowerCaseReference)->Iterations(kNumPaths)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
