// The swap list "fresh_ibs_swap_list.xml" that the fetch-and-prepare job
// hands to the swap-in job: the files to archive, then the files to
// install, each a source and a destination path.
#pragma once

#include <string>
#include <vector>

class QvString;

struct QvInheritSwapPair {
    std::string source;
    std::string destination;
};

struct QvInheritSwapList {
    std::vector<QvInheritSwapPair> toArchive;
    std::vector<QvInheritSwapPair> toInstall;
};

// The list in the suite's state-file layout: the XML declaration,
// "<contents>", one empty element a line ("file_to_archive" lines before
// "file_to_install" lines, attributes "src_file_name" and "dst_file_name",
// XML-escaped), "</contents>"; every line ends with a line feed.
std::string ComposeInheritSwapList(const QvInheritSwapList& list);

// The pairs of a swap list's text, in order; elements without both
// attributes are skipped.
QvInheritSwapList ParseInheritSwapList(const QvString* text);
