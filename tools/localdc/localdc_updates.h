// The public file store's installers, apart from HTTP: the auto-update
// fetches an installer (and its detached signature, the name + ".p7s") from
// "https://f<nnn>.<storage domain>/file/v7-ududoduv-urodod-ivired/<name>".
// The store serves the files a test put in STORAGE/updates/ by their plain
// names; any other name is 404.
//
//   GET file/v7-ududoduv-urodod-ivired/<name>   the file's bytes
//
// Thread-safe (it only reads).
#pragma once

#include <string>
#include <vector>

#include "localdc_service.h"

class QvLocalDcUpdates {
public:
    explicit QvLocalDcUpdates(std::string storage);

    std::vector<QvLocalDcRoute> Routes();

    // The folder the files are served from.
    std::string Folder() const;

private:
    QvLocalDcAnswer Download(const QvLocalDcRequest& request) const;

    std::string storage_;
};
