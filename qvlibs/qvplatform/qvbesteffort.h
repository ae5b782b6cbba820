// QvBestEffort: the one visible form of a caller that goes on whatever a
// write, delete, move, copy or new folder answered.
//
// The file API's answers that change the disk are [[nodiscard]] and the build
// treats a dropped one as an error, so no answer is lost unseen. Where nothing
// depends on the answer (the clean-up of a temporary nobody reads, a stamp, a
// report), the caller says so and why:
//
//     QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
//
// The reason is a string literal of a few words and must not be empty (the
// compiler refuses "", scripts/check-best-effort refuses a missing one).
// Nothing is logged and nothing is done: the answer is weighed by the reader,
// not by the code. Where the answer decides what comes next, check it instead.
#pragma once

#include <cstddef>

template <typename Answer, std::size_t N>
constexpr void QvBestEffort(const Answer& /*answer*/, const char (&why)[N]) {
    static_assert(N > 1, "QvBestEffort needs a reason of a few words");
    (void)why;
}
