// The reply of "api2/list_r5_computers": one record per computer of the
// signed-in account, in reply order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/base/response/responseapibase.h"

namespace restapipp {

class ListR5ComputersComputerInfo : public ResponseApiBase {
public:
    // Fills the fields from one element of the reply's array; false (the
    // record stays empty) for a value that is not an object.
    bool InitFromJson(const json::value& value) override;
    using ResponseApiBase::InitFromJson;

    std::string displayName;             // "display_name"
    std::string dot;                     // "dot"
    std::string dotDot;                  // "dot_dot"
    std::string fullyQualifiedFileName;  // "fully_qualified_file_name"
    // "has_private_encryption": true for a JSON number other than 0 only
    // (a JSON true is false).
    bool hasPrivateEncryption = false;
    std::string hguid;                        // "hguid"
    std::string hostOs;                       // "host_os"
    double lastBackupDateMillis = 0.0;        // "last_backup_date_milllis"
    std::string mimeType;                     // "mime_type"
    double numBytesBackedUp = 0.0;            // "num_bytes_backed_up"
    double numBytesRemaining = 0.0;           // "num_bytes_remaining"
    double numBytesSelectedForBackup = 0.0;   // "num_bytes_selected_for_backup"
    double numFilesBackedUp = 0.0;            // "num_files_backed_up"
    double numFilesRemaining = 0.0;           // "num_files_remaining"
    double numFilesSelectedForBackup = 0.0;   // "num_files_selected_for_backup"
    double sizeInBytes = 0.0;                 // "size_in_bytes"
    std::string volatileFileId;               // "volatile_file_id"
    std::string volumeId;                     // "volume_id"
};

class ResponseApiListR5Computers : public ResponseApiBase {
public:
    ResponseApiListR5Computers() = default;
    ResponseApiListR5Computers(const ResponseApiListR5Computers& other);
    ResponseApiListR5Computers& operator=(const ResponseApiListR5Computers& other);
    ~ResponseApiListR5Computers() override = default;

    // An array reply appends one record per element (an element that is not
    // an object gives an empty record); any other JSON value adds nothing
    // and succeeds; text that is not JSON gives false. The list is not
    // emptied first: reset the response before reusing it.
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    void Clear() override;
    // Deletes every record.
    void OnReset() override;

    std::vector<std::unique_ptr<ListR5ComputersComputerInfo>> computers;
};

}  // namespace restapipp
