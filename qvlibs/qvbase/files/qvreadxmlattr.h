// One attribute of one of the suite's XML files, read so that the caller
// can tell a file the disk would not give from a file or an attribute that
// is not there (QvFile::GetUniqueStrAttrFromXmlFile answers false for both):
// for a caller whose answer decides anything.
#pragma once

class QvString;

// How a read of one attribute of an XML file ended.
enum class QvXmlAttrOutcome {
    kFound,       // value holds the attribute's value, unescaped
    kAbsent,      // nothing is at the path, or the file does not hold the attribute
    kUnreadable,  // something is at the path, but its bytes could not all be had
};

// The attribute name of the XML file at path (the suite's form), picked as
// QvFile::GetUniqueStrAttrFromXmlSnippet picks it from the whole file, into
// value (emptied first; empty unless kFound). The file is read once, whole,
// as QvReadWholeFile (files/qvreadwholefile.h) reads it. Logs nothing; any
// thread.
QvXmlAttrOutcome QvReadXmlAttribute(const char* path, const char* name, QvString* value);
