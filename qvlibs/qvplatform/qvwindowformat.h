// The frames that carry window messages between the suite's programs over a
// window's Unix socket (qvwindowregistry.h). One frame per connection:
//
//   offset 0   magic "QVWM"
//   offset 4   flags (uint32): kFrameFlagPosted, kFrameFlagText
//   offset 8   message number (uint32)
//   offset 12  the sender's time-out in milliseconds (uint32; 0 for a post)
//   offset 16  wparam (uint64)
//   offset 24  lparam (int64)
//   offset 32  payload length (uint32), at most kMaxWindowPayloadBytes
//   offset 36  the sender's process id (uint32)
//   offset 40  the payload; a text payload ends with its NUL terminator
//
// A sent (not posted) frame is answered with a reply of 16 bytes: magic
// "QVWR", four zero bytes and the handler's result (int64), written after the
// handler ran.
// All numbers are in the host's byte order (both ends are on one host).
#pragma once

#include <cstdint>

namespace qvhost {

inline constexpr char kWindowFrameMagic[4] = {'Q', 'V', 'W', 'M'};
inline constexpr char kWindowReplyMagic[4] = {'Q', 'V', 'W', 'R'};
inline constexpr uint32_t kFrameFlagPosted = 1;
inline constexpr uint32_t kFrameFlagText = 2;
inline constexpr int kWindowFrameHeaderSize = 40;
inline constexpr int kWindowReplySize = 16;
inline constexpr uint32_t kMaxWindowPayloadBytes = 64 * 1024;

struct QvWindowFrameHeader {
    char magic[4];
    uint32_t flags;
    uint32_t message;
    uint32_t timeoutMilliseconds;
    uint64_t wparam;
    int64_t lparam;
    uint32_t payloadLength;
    uint32_t senderProcessId;
};
static_assert(sizeof(QvWindowFrameHeader) == kWindowFrameHeaderSize, "frame header layout");

struct QvWindowReply {
    char magic[4];
    int32_t padding;  // keeps the result aligned; written as 0
    int64_t result;
};
static_assert(sizeof(QvWindowReply) == kWindowReplySize, "reply layout");

}  // namespace qvhost
