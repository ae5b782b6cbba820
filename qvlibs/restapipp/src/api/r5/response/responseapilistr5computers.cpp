/*
 * Parses a JSON array into owned computer records. The list's InitFromJson makes one record per
 * array element and lets the record fill itself from the element's members, matching keys exactly.
 * Copying the list clones its records, since it holds them by unique_ptr. Records pile up from one
 * parse to the next, so Clear or OnReset has to run before a response is reused.
 */
#include "api/r5/response/responseapilistr5computers.h"

#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

// Members may come in any order. An unknown key is passed over, and a field whose key is absent
// keeps the value it had.
bool ListR5ComputersComputerInfo::InitFromJson(const json::value& value) {
    if (!value.is_object()) {
        return false;
    }
    for (const auto& [key, member] : value.as_object()) {
        const std::string text = member.get_string_or("");
        const double number = member.as_number();
        if (key == "display_name") {
            displayName = text;
        } else if (key == "dot") {
            dot = text;
        } else if (key == "dot_dot") {
            dotDot = text;
        } else if (key == "fully_qualified_file_name") {
            fullyQualifiedFileName = text;
        } else if (key == "has_private_encryption") {
            hasPrivateEncryption = member.is_number() && number != 0.0;
        } else if (key == "hguid") {
            hguid = text;
        } else if (key == "host_os") {
            hostOs = text;
        } else if (key == "last_backup_date_milllis") {
            // The key has three l's, as the header lists it too. The match is exact, so with
            // another spelling here that key would be passed over and the date would stay 0.
            lastBackupDateMillis = number;
        } else if (key == "mime_type") {
            mimeType = text;
        } else if (key == "num_bytes_backed_up") {
            numBytesBackedUp = number;
        } else if (key == "num_bytes_remaining") {
            numBytesRemaining = number;
        } else if (key == "num_bytes_selected_for_backup") {
            numBytesSelectedForBackup = number;
        } else if (key == "num_files_backed_up") {
            numFilesBackedUp = number;
        } else if (key == "num_files_remaining") {
            numFilesRemaining = number;
        } else if (key == "num_files_selected_for_backup") {
            numFilesSelectedForBackup = number;
        } else if (key == "size_in_bytes") {
            sizeInBytes = number;
        } else if (key == "volatile_file_id") {
            volatileFileId = text;
        } else if (key == "volume_id") {
            volumeId = text;
        }
    }
    return true;
}

ResponseApiListR5Computers::ResponseApiListR5Computers(const ResponseApiListR5Computers& other)
    : ResponseApiBase() {
    *this = other;
}

ResponseApiListR5Computers& ResponseApiListR5Computers::operator=(
    const ResponseApiListR5Computers& other) {
    // Without this test, assigning a list to itself would empty it below before its records were
    // copied.
    if (this == &other) {
        return *this;
    }
    ResponseApiBase::operator=(other);
    computers.clear();
    for (const auto& computer : other.computers) {
        computers.push_back(std::make_unique<ListR5ComputersComputerInfo>(*computer));
    }
    return *this;
}

bool ResponseApiListR5Computers::InitFromJson(const std::string& replyText, ApiBase* /*call*/) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    try {
        json::value reply;
        ParseReply(replyText, reply);
        if (reply.is_array()) {
            for (const json::value& element : reply.as_array()) {
                auto computer = std::make_unique<ListR5ComputersComputerInfo>();
                computer->logWriterIndex = logWriterIndex;
                // The result is not tested: an element that is no object still gets its record, so
                // a full parse grows the list by exactly the array's length.
                computer->InitFromJson(element);
                computers.push_back(std::move(computer));
            }
        }
    } catch (const std::exception& exception) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       StringUtils::MakeJsonParseErrorText(replyText, exception));
        // Records appended before the exception stay in the list, so false does not mean the list
        // is unchanged.
        return false;
    }
    WriteLogRecord(logWriterIndex, kSeverityTrace, "exited, returned success");
    return true;
}

void ResponseApiListR5Computers::Clear() {
    ResponseApiBase::Clear();
    OnReset();
}

void ResponseApiListR5Computers::OnReset() {
    computers.clear();
}

}  // namespace restapipp
