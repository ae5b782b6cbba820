// The engine's commands for one exchange with the data centre: host
// information, testimony, backup-state extras, private key, client version
// and auto-update, and the search for another product's identity. Each
// answers on the run's console and returns exit code 0; too few arguments
// are the dispatch's (the option table).
#pragma once

class QvUplinkRun;

// "-synchostinfo <true|false> [flag]": "TRUE:" and the answer, or
// "FALSE:http_succeeded_but_unexpected_contents=" and the answer, or
// "FALSE:http_post_err". The optional second flag is accepted and not used.
int QvSyncHostInfoCommand(QvUplinkRun& run);

// "-testify": the testimony cycle's summary line, after "In main1 after
// DoFullHostTestimonyCommunicationToServer processId=N, continuing1 on".
int QvTestifyCommand(QvUplinkRun& run);

// "-push_backup_state_extras": "TRUE:" and the answer,
// "FALSE:http_succeeded_but_unexpected_contents" or "FALSE:http_post_err".
int QvPushBackupStateExtrasCommand(QvUplinkRun& run);

// "-setprivkey <old> <new>" (hexadecimal keys), "-setprivkeyfromfiles
// <file> <file>" and "-setprivkeyfromfiles_hex <hexFile> <hexFile>" (files
// holding them): "TRUE:" and the answer, kept in
// "qvreports\qvdc_setprivkey.xml"; "FALSE:http_post_err", or
// "FALSE:could_not_read_file1" when a key file cannot be read.
int QvSetPrivateKeyCommand(QvUplinkRun& run);

// "-fetchclientversionxml": the client-version exchange; prints nothing.
int QvFetchClientVersionXmlCommand(QvUplinkRun& run);

// "-getdatacenterclientversion": "TRUE:" and the version the data centre
// releases, or "FALSE:err_no_network_to_datacenter", "FALSE:err_other1",
// "FALSE:err_unknown_0", "FALSE:could_not_find_attr". Always one line.
int QvGetDataCenterClientVersionCommand(QvUplinkRun& run);

// "-fossil": "TRUE:" or "FALSE:" and the identity found, or "none".
int QvFossilCommand(QvUplinkRun& run);

// "-downloadautoupdateifappropriate": the auto-update; prints nothing.
int QvDownloadAutoUpdateCommand(QvUplinkRun& run);
