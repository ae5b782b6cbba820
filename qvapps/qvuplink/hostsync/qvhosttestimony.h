// The host testimony: the engine's full report of this host's backup state
// (totals selected and remaining, the last upload, the storage statistics
// history, one line per volume) posted to the central authority's
// "api/host_testimony" as a flattened XML document with a SHA-1 trailer.
//
// Local copies of the reports folder, replaced by every testimony:
//   qvhost_testimony_x.xml   the document
//   qvhost_testimony_i.txt   the address, the posted text, the document and,
//                            after the post, its outcome
//
// Runs on the calling thread of the engine; no lock; keeps no state.
#pragma once

class QvString;

// Builds, records and posts the testimony. True when the post was answered
// with 200: *reply (required) then holds the answer. False with *reply
// "ERROR:POST_XML_TO_DATACENTER_FAILED_CHECK_qvuplink_LOGS" after a failed
// post, or empty (and nothing written or posted) when "qvstat_totalbackup.xml"
// or "qvstat_remainingbackup.xml" is missing or unreadable, or the settings
// file could not be read (and no earlier read of it is in force).
bool DoHttpPostHostTestimony(QvString* reply);

// The full cycle: an authorization token older than a day (by the time in
// its characters 3 to 16) is first refreshed through the host information
// exchange, then the testimony is posted. *summary (required) receives the
// cycle's one line ("DoFullHostTestimonyCommicationToServer processId=..."
// with " - TRUE:" and the answer, or a " - FALSE:..." reason). True only
// when the data centre accepted the testimony (result "true").
bool DoFullHostTestimonyCommunicationToServer(QvString* summary);

// ---- Parts of the testimony, for tests --------------------------------------

// The testimony document with its line feeds; false (nothing composed) when
// a statistics file is missing or unreadable.
bool ComposeHostTestimonyDocument(QvString* document);

// The posted form of a document: line feeds and carriage returns removed,
// trimmed, then "_zxqj_end_sha1_", the SHA-1 of that text and
// "_zxqk_end_testify_".
void FlattenHostTestimony(const QvString& document, QvString* posted);
