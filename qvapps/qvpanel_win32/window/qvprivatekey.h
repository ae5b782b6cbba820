// The private encryption key dialog: sets, changes or removes the account's
// own key for the backups. It takes the old key (only when one is set), the
// new key and its repetition, checks them, and hands the change to the
// upload engine through the back end; on success it records whether the
// user now has a key. The keys pass through the panel's shared text buffer,
// which is cleared right after they were read.
#pragma once

#include "host/qvdialog.h"

inline constexpr int kIdKeyWarning = 1109;
inline constexpr int kIdKeyAlreadySet = 1133;
inline constexpr int kIdKeyOldLabel = 1128;
inline constexpr int kIdKeyOld = 1127;
inline constexpr int kIdKeyNewHeader = 1134;
inline constexpr int kIdKeyNewLabel = 1131;
inline constexpr int kIdKeyNew = 1129;
inline constexpr int kIdKeyRepeatLabel = 1132;
inline constexpr int kIdKeyRepeat = 1130;

class PrivateKeyDialog : public QvDialog {
public:
    explicit PrivateKeyDialog(QWidget* parent = nullptr);
    ~PrivateKeyDialog() override;

    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
};

// The open dialog, or null.
PrivateKeyDialog* OpenPrivateKey();
// Runs the dialog modally; IDOK once the engine was asked, else IDCANCEL.
int OpenPrivateKeyDialog(QWidget* owner);
