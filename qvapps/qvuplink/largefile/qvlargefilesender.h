// The engine's large-file sending: the large-file transmission
// (qvlargefile.h) with its chunks handed to the real upload slots and
// workers, as the transmission of a todo file calls it.
//
// Main thread of the upload engine only.
#pragma once

#include "send/qvtodotransmission.h"

class QvEngineLargeFileSender : public QvLargeFileSender {
public:
    // Sends the large file through the call's upload slots: true when its
    // lines reached the done file.
    bool HandleTransmittingLargeFile(const QvString* path, const char* fileId,
                                     QvSendContext* call) override;
};
