// The replies both browser hosts send in the same shape, as the compact text that goes into a
// frame (framing.h's sendFrame). Keys are written in sorted order, as the hosts' peers read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tintdock::replies {

// {"message":message,"type":type}: the pong and the error replies.
std::string messageReply(std::string_view type, std::string_view message);

// {"isRunning":isRunning,"pid":pid,"type":"status"}: the status reply without templates.
std::string statusReply(bool isRunning, int32_t pid);

// {"success":success,"type":"setColorsResult"}, with "error" first when `error` is not empty.
std::string setColorsResultReply(bool success, std::string_view error = {});

}  // namespace tintdock::replies
