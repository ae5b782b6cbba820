// The central authority's install-time account requests, apart from HTTP.
// The first five are multipart forms of text fields ending with the file
// part "qvpostp" ("qvdatap.zip": a key, or "dummy"), each carrying its
// "version" and a "qvsanity" code of one of its values; the last is a JSON
// body. E-mail addresses, passwords and the program, group and user ids
// arrive as the hex of their UTF-8 bytes.
//
//   POST api/at_install_time_checkuser                 does the user exist?
//   POST api/at_install_time_checkhguid                is the computer known?
//   POST api/at_install_time_checkauth                 may this address and
//                                                      password sign in, or
//                                                      create an account?
//   POST api/at_install_time_addhost                   adds the computer
//   POST api/at_install_time_create_account_and_addhost
//   POST api/create_account_in_group_and_add_backup_client  (JSON)
//
// Every answer to a well-formed request is status 200 with one XML element
// (JSON for the account in a group) whose "result" is "true" or "false";
// "reason" names a refusal ("invalid_version", "no_such_user",
// "unknown_hguid", "signin_failed", "account_exists", "empty_hexemailaddr",
// "invalid_hexemailaddr", "invalid_emailaddr", "empty_hexpassword",
// "invalid_hexpassword", "no_such_account", "invalid_group_id"), and
// "emailaddr", "cluster_num", "group_id", "qvserver_time",
// "safety_frozen_state" and "ibs_err" give the account's facts. A request
// that is not well-formed (a bad form, a wrong qvsanity) answers 400.
// Accounts live in QvLocalDcAccounts; a private key is kept only as its
// SHA-1 and length. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "localdc_accounts.h"
#include "localdc_multipart.h"
#include "localdc_service.h"

class QvLocalDcInstallTime {
public:
    // Not owned; must outlive the requests.
    explicit QvLocalDcInstallTime(QvLocalDcAccounts* accounts) : accounts_(accounts) {}

    // The requests it answers.
    std::vector<QvLocalDcRoute> Routes();

private:
    struct Form;
    // Reads the form (its fields all there and in this order, its qvsanity
    // the code of the field sanityOf) and hands it to the request's handler.
    QvLocalDcAnswer Answer(const QvLocalDcRequest& request, const char* name,
                           const std::vector<QvLocalDcFormField>& fields, const char* sanityOf,
                           QvLocalDcAnswer (QvLocalDcInstallTime::*handle)(const Form&));
    // The account of a hex e-mail address, if any.
    std::optional<QvLocalDcAccount> AccountOfHexEmail(const std::string& hexEmail) const;
    QvLocalDcAnswer CheckUser(const Form& form);
    QvLocalDcAnswer CheckHguid(const Form& form);
    QvLocalDcAnswer CheckAuth(const Form& form);
    QvLocalDcAnswer AddHost(const Form& form);
    QvLocalDcAnswer CreateAccountAndAddHost(const Form& form);
    QvLocalDcAnswer CreateAccountInGroup(const QvLocalDcRequest& request);

    QvLocalDcAccounts* accounts_;
};
