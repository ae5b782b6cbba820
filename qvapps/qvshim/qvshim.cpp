// qvshim: the runtime bridge library the control panel loads by file name
// and binds by export name. It answers two questions about the computer:
// whether the current connection restricts background data (a metered
// connection), and where the computer is.
//
// On this host both come from system services over D-Bus, each bounded in
// time so that the caller's thread is never held long:
//   - the connection: NetworkManager's "Metered" state, the metered state
//     of the device of its primary connection; without NetworkManager, the
//     host root's fixture file "network_cost.json"
//     ({"background_data_restricted": true}); without either, not restricted;
//   - the position: GeoClue, when it runs and lets this program locate the
//     computer; otherwise the position is unavailable ("access unspecified").
//
// The library stands alone: it uses none of the suite's libraries, only
// libdbus and the C++ runtime. Both exports may be called from any thread.
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#define QVSHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each D-Bus call waits at most this long for its answer.
constexpr int kCallTimeoutMillis = 1000;
// The position may take a while to be found; the caller waits at most this
// long for it in all.
constexpr int64_t kPositionWaitMillis = 5000;
constexpr int64_t kPositionPollMillis = 100;

constexpr char kDefaultSystemBus[] = "unix:path=/run/dbus/system_bus_socket";
constexpr char kNetworkManager[] = "org.freedesktop.NetworkManager";
constexpr char kNetworkManagerPath[] = "/org/freedesktop/NetworkManager";
constexpr char kGeoClue[] = "org.freedesktop.GeoClue2";
constexpr char kGeoClueManagerPath[] = "/org/freedesktop/GeoClue2/Manager";
constexpr char kGeoClueManager[] = "org.freedesktop.GeoClue2.Manager";
constexpr char kGeoClueClient[] = "org.freedesktop.GeoClue2.Client";
constexpr char kGeoClueLocation[] = "org.freedesktop.GeoClue2.Location";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kDesktopId[] = "qvpanel";
constexpr uint32_t kAccuracyExact = 8;

// NetworkManager's metered states that restrict background data.
constexpr uint32_t kMeteredYes = 1;
constexpr uint32_t kMeteredGuessYes = 3;

constexpr int8_t kPositionWritten = 1;
constexpr int8_t kAccessDenied = 0;
constexpr int8_t kAccessUnspecified = -1;

// A private connection to the system bus, closed when it goes out of scope.
class SystemBus {
public:
    // The address is read afresh on every call (libdbus keeps the first one
    // it read for the life of the process).
    SystemBus() {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (address == nullptr || address[0] == '\0') {
            address = kDefaultSystemBus;
        }
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address, &error);
        if (connection_ != nullptr) {
            dbus_connection_set_exit_on_disconnect(connection_, FALSE);
            if (!dbus_bus_register(connection_, &error)) {
                dbus_connection_close(connection_);
                dbus_connection_unref(connection_);
                connection_ = nullptr;
            }
        }
        dbus_error_free(&error);
    }
    ~SystemBus() {
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    SystemBus(const SystemBus&) = delete;
    SystemBus& operator=(const SystemBus&) = delete;

    bool Connected() const { return connection_ != nullptr; }

    // Calls a method; the reply, or null (errorName then tells the error).
    // Services are never started for the call: one that is not running is
    // simply absent.
    DBusMessage* Call(DBusMessage* message, std::string* errorName = nullptr) {
        dbus_message_set_auto_start(message, FALSE);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, message,
                                                                       kCallTimeoutMillis, &error);
        dbus_message_unref(message);
        if (dbus_error_is_set(&error) && errorName != nullptr) {
            errorName->assign(error.name);
        }
        dbus_error_free(&error);
        return reply;
    }

    // A property read: read is given the value's iterator when the value
    // has the type; false when the call fails or the type differs.
    template <typename Read>
    bool ReadProperty(const char* service, const char* path, const char* interface,
                      const char* name, int type, Read read) {
        DBusMessage* message = dbus_message_new_method_call(service, path, kProperties, "Get");
        if (message == nullptr ||
            !dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                      &name, DBUS_TYPE_INVALID)) {
            return false;
        }
        DBusMessage* reply = Call(message);
        if (reply == nullptr) {
            return false;
        }
        DBusMessageIter iter;
        DBusMessageIter variant;
        bool found = false;
        if (dbus_message_iter_init(reply, &iter) &&
            dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&iter, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == type) {
                read(&variant);
                found = true;
            }
        }
        dbus_message_unref(reply);
        return found;
    }

    // A number property.
    template <typename Number>
    bool GetProperty(const char* service, const char* path, const char* interface, const char* name,
                     int type, Number* value) {
        return ReadProperty(service, path, interface, name, type, [value](DBusMessageIter* it) {
            dbus_message_iter_get_basic(it, value);
        });
    }

    // An object path or string property, copied.
    bool GetTextProperty(const char* service, const char* path, const char* interface,
                         const char* name, int type, std::string* value) {
        return ReadProperty(service, path, interface, name, type, [value](DBusMessageIter* it) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(it, &text);
            value->assign(text != nullptr ? text : "");
        });
    }

    bool SetProperty(const char* service, const char* path, const char* interface, const char* name,
                     int type, const void* value) {
        DBusMessage* message = dbus_message_new_method_call(service, path, kProperties, "Set");
        if (message == nullptr) {
            return false;
        }
        DBusMessageIter iter;
        DBusMessageIter variant;
        const char signature[2] = {static_cast<char>(type), '\0'};
        dbus_message_iter_init_append(message, &iter);
        if (!dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &interface) ||
            !dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &name) ||
            !dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, signature, &variant) ||
            !dbus_message_iter_append_basic(&variant, type, value) ||
            !dbus_message_iter_close_container(&iter, &variant)) {
            dbus_message_unref(message);
            return false;
        }
        DBusMessage* reply = Call(message);
        if (reply == nullptr) {
            return false;
        }
        dbus_message_unref(reply);
        return true;
    }

    // A method without arguments; true when it answered without an error.
    bool Invoke(const char* service, const char* path, const char* interface, const char* method,
                std::string* errorName = nullptr) {
        DBusMessage* message = dbus_message_new_method_call(service, path, interface, method);
        if (message == nullptr) {
            return false;
        }
        DBusMessage* reply = Call(message, errorName);
        if (reply == nullptr) {
            return false;
        }
        dbus_message_unref(reply);
        return true;
    }

    // A method without arguments that answers one object path.
    bool InvokeForPath(const char* service, const char* path, const char* interface,
                       const char* method, std::string* objectPath) {
        DBusMessage* message = dbus_message_new_method_call(service, path, interface, method);
        if (message == nullptr) {
            return false;
        }
        DBusMessage* reply = Call(message);
        if (reply == nullptr) {
            return false;
        }
        const char* text = nullptr;
        DBusError error;
        dbus_error_init(&error);
        const bool read = dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &text,
                                                DBUS_TYPE_INVALID) != FALSE;
        if (read) {
            objectPath->assign(text);
        }
        dbus_error_free(&error);
        dbus_message_unref(reply);
        return read;
    }

private:
    DBusConnection* connection_ = nullptr;
};

void InitThreads() {
    static const bool initialized = dbus_threads_init_default() != FALSE;
    (void)initialized;
}

std::string HostRootPath(const char* name) {
    const char* root = std::getenv("QV_HOST_ROOT");
    return std::string(root != nullptr && root[0] != '\0' ? root : "/etc/quorvane") + "/" + name;
}

// The fixture's answer; not restricted without a readable one.
bool FixtureRestrictsBackgroundData() {
    std::ifstream file(HostRootPath("network_cost.json"), std::ios::binary);
    if (!file) {
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        return false;
    }
    const auto value = doc.find("background_data_restricted");
    return value != doc.end() && value->is_boolean() && value->get<bool>();
}

bool NetworkManagerMetered(SystemBus& bus, uint32_t* metered) {
    return bus.Connected() && bus.GetProperty(kNetworkManager, kNetworkManagerPath, kNetworkManager,
                                              "Metered", DBUS_TYPE_UINT32, metered);
}

}  // namespace

QVSHIM_EXPORT int32_t BackgroundDataUsageRestricted() {
    InitThreads();
    SystemBus bus;
    uint32_t metered = 0;
    if (NetworkManagerMetered(bus, &metered)) {
        return metered == kMeteredYes || metered == kMeteredGuessYes ? 1 : 0;
    }
    return FixtureRestrictsBackgroundData() ? 1 : 0;
}

QVSHIM_EXPORT int8_t GetGeoLocation(double* latitude, double* longitude) {
    InitThreads();
    if (latitude == nullptr || longitude == nullptr) {
        return kAccessUnspecified;
    }
    SystemBus bus;
    std::string client;
    if (!bus.Connected() ||
        !bus.InvokeForPath(kGeoClue, kGeoClueManagerPath, kGeoClueManager, "GetClient", &client)) {
        return kAccessUnspecified;
    }
    const char* desktopId = kDesktopId;
    const char* clientPath = client.c_str();
    bus.SetProperty(kGeoClue, clientPath, kGeoClueClient, "DesktopId", DBUS_TYPE_STRING,
                    &desktopId);
    bus.SetProperty(kGeoClue, clientPath, kGeoClueClient, "RequestedAccuracyLevel",
                    DBUS_TYPE_UINT32, &kAccuracyExact);
    std::string startError;
    if (!bus.Invoke(kGeoClue, clientPath, kGeoClueClient, "Start", &startError)) {
        return startError == DBUS_ERROR_ACCESS_DENIED ? kAccessDenied : kAccessUnspecified;
    }
    // The first position arrives once GeoClue has found one: its "Location"
    // then names an object other than "/".
    std::string location;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPositionWaitMillis);
    while (!bus.GetTextProperty(kGeoClue, clientPath, kGeoClueClient, "Location",
                                DBUS_TYPE_OBJECT_PATH, &location) ||
           location.empty() || location == "/") {
        if (std::chrono::steady_clock::now() >= deadline) {
            bus.Invoke(kGeoClue, clientPath, kGeoClueClient, "Stop");
            return kAccessUnspecified;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPositionPollMillis));
    }
    double foundLatitude = 0;
    double foundLongitude = 0;
    const bool found = bus.GetProperty(kGeoClue, location.c_str(), kGeoClueLocation, "Latitude",
                                       DBUS_TYPE_DOUBLE, &foundLatitude) &&
                       bus.GetProperty(kGeoClue, location.c_str(), kGeoClueLocation, "Longitude",
                                       DBUS_TYPE_DOUBLE, &foundLongitude);
    bus.Invoke(kGeoClue, clientPath, kGeoClueClient, "Stop");
    if (!found) {
        return kAccessUnspecified;
    }
    *latitude = foundLatitude;
    *longitude = foundLongitude;
    return kPositionWritten;
}
