/*
 * Turns a swap list into its text and back. Each direction runs one local helper twice, first for
 * the archive pairs and then for the install pairs, so element and attribute names must stay the
 * same in both functions. The order of pairs within each group survives the round trip.
 */
#include "inherit/qvinheritswaplist.h"

#include "files/qvfile.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

std::string ComposeInheritSwapList(const QvInheritSwapList& list) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n";
    auto add = [&](const char* element, const std::vector<QvInheritSwapPair>& pairs) {
        for (const QvInheritSwapPair& pair : pairs) {
            text += std::string("<") + element + " src_file_name=\"" +
                    XmlEscapeStdString(pair.source) + "\" dst_file_name=\"" +
                    XmlEscapeStdString(pair.destination) + "\" />\n";
        }
    };
    add("file_to_archive", list.toArchive);
    add("file_to_install", list.toInstall);
    text += "</contents>\n";
    return text;
}

QvInheritSwapList ParseInheritSwapList(const QvString* text) {
    QvInheritSwapList list;
    auto read = [&](const char* element, std::vector<QvInheritSwapPair>* pairs) {
        QvStringVector snippets;
        // Leaves this group empty while the other is still read, so a caller sees no difference
        // between a failed search and a list without such elements.
        if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(text, element, &snippets))
            return;
        for (int32_t i = 0; i < snippets.GetCount(); ++i) {
            // The attribute reader gives each value unescaped.
            QvString source, destination;
            const char* snippet = snippets.GetAt(i)->GetCStr();
            // The destination is looked up only once the source was found.
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, "src_file_name", &source) ||
                !QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, "dst_file_name", &destination)) {
                continue;
            }
            pairs->push_back({source.GetCStr(), destination.GetCStr()});
        }
    };
    read("file_to_archive", &list.toArchive);
    read("file_to_install", &list.toInstall);
    return list;
}
