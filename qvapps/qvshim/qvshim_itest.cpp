// The bridge library loaded by file name, as the control panel loads it,
// on a computer without the system services, and against stand-ins for
// NetworkManager and GeoClue that this test serves on a private bus
// (a dbus-daemon of its own, named to the library as the system bus).
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qvtestpaths.h"

namespace {

namespace fs = std::filesystem;

using BackgroundDataUsageRestrictedFn = int32_t (*)();
using GetGeoLocationFn = int8_t (*)(double*, double*);

// GeoClue is followed in two hops: the client object's Location property holds the second path,
// and that object carries the latitude and longitude.
constexpr char kClientPath[] = "/org/freedesktop/GeoClue2/Client/1";
constexpr char kLocationPath[] = "/org/freedesktop/GeoClue2/Location/1";

// A property value the stand-in services answer with.
using Value = std::variant<uint32_t, double, std::string>;  // string: an object path

// The stand-in services: one connection to the private bus owning the
// names asked for, answering "Get" from a table of properties, GeoClue's
// "GetClient", "Start" (or refusing it) and "Stop", and every "Set".
class FakeServices {
public:
    // All names are claimed before the thread starts, so a test may call the library as soon as
    // the constructor returns: a call arriving before Serve reads it waits in the connection's
    // queue. Without a bus the failure is recorded and no thread is started.
    FakeServices(const std::string& address, std::vector<std::string> names,
                 std::map<std::pair<std::string, std::string>, Value> properties,
                 bool refuseStart = false)
        : properties_(std::move(properties)), refuseStart_(refuseStart) {
        DBusError error;
        dbus_error_init(&error);
        // A private connection is shared with no other user in the process, so the destructor may
        // close it; libdbus forbids closing a shared one.
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ == nullptr || !dbus_bus_register(connection_, &error)) {
            ADD_FAILURE() << "no private bus: " << (error.message ? error.message : "");
            dbus_error_free(&error);
            return;
        }
        for (const std::string& name : names) {
            // With flags 0 a name held by another connection would only queue this one, so
            // anything but primary ownership fails the test.
            EXPECT_EQ(dbus_bus_request_name(connection_, name.c_str(), 0, &error),
                      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
                << name;
        }
        dbus_error_free(&error);
        // Started last, when the members are set and the names are owned. From here until the join
        // only this thread uses the connection.
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread is joined before the connection is closed, as Serve may still be reading from it.
    // It is not joinable when the constructor gave up early.
    ~FakeServices() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }

private:
    void Serve() {
        // Waits at most 50 ms for traffic, so a set stop_ is noticed soon; a lost connection ends
        // the loop too.
        while (!stop_ && dbus_connection_read_write(connection_, 50)) {
            // One read can bring in several messages, so the queue is emptied before waiting
            // again.
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                // The bus also sends signals, such as the one for an acquired name; these get no
                // answer and are just released.
                if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    Answer(message);
                }
                dbus_message_unref(message);
            }
        }
    }

    // Chooses by member name alone, without looking at the interface. Each method call gets one
    // reply, so the library does not sit out a timeout; "Set", "Stop" and a permitted "Start"
    // share the empty reply at the end.
    void Answer(DBusMessage* call) {
        const std::string member = dbus_message_get_member(call);
        const std::string path = dbus_message_get_path(call);
        DBusMessage* reply = nullptr;
        if (member == "Get") {
            const char* interface = nullptr;
            const char* name = nullptr;
            dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                  &name, DBUS_TYPE_INVALID);
            // The key is the object path with the property name; the interface argument is read
            // only because it comes first in the call.
            const auto found = properties_.find({path, name != nullptr ? name : ""});
            if (found == properties_.end()) {
                reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such");
            } else {
                reply = dbus_message_new_method_return(call);
                AppendVariant(reply, found->second);
            }
        } else if (member == "GetClient") {
            reply = dbus_message_new_method_return(call);
            const char* client = kClientPath;
            dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &client, DBUS_TYPE_INVALID);
        } else if (member == "Start" && refuseStart_) {
            reply = dbus_message_new_error(call, DBUS_ERROR_ACCESS_DENIED, "not allowed");
        } else {
            reply = dbus_message_new_method_return(call);
        }
        // Sending only queues the reply, and the flush writes it out at once. The connection holds
        // its own reference, so ours can be dropped afterwards.
        dbus_connection_send(connection_, reply, nullptr);
        dbus_connection_flush(connection_);
        dbus_message_unref(reply);
    }

    // Wraps the value in a variant, as a property "Get" must return. The signature given to the
    // container has to match the type appended: "u", "d" or "o".
    static void AppendVariant(DBusMessage* reply, const Value& value) {
        DBusMessageIter iter;
        DBusMessageIter variant;
        dbus_message_iter_init_append(reply, &iter);
        if (const auto* number = std::get_if<uint32_t>(&value)) {
            dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "u", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, number);
        } else if (const auto* real = std::get_if<double>(&value)) {
            dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "d", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_DOUBLE, real);
        } else {
            // For string-like types libdbus wants the address of the character pointer, while
            // numbers are passed by the address of the value itself.
            const char* path = std::get<std::string>(value).c_str();
            dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "o", &variant);
            dbus_message_iter_append_basic(&variant, DBUS_TYPE_OBJECT_PATH, &path);
        }
        dbus_message_iter_close_container(&iter, &variant);
    }

    DBusConnection* connection_ = nullptr;
    std::map<std::pair<std::string, std::string>, Value> properties_;
    bool refuseStart_;
    // Atomic because the destructor sets it on the test's thread while Serve reads it on its own.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Gives each test its own root folder, environment and load of the library. The environment is set
// before dlopen, so the library sees it even if it reads it while loading.
class QvShimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp puts the chosen name over the X's.
        char folder[] = "/tmp/qvshim_test_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root_ = folder;
        setenv("QV_HOST_ROOT", root_.c_str(), 1);
        // No system bus at all until a test starts its own.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root_ + "/no_bus").c_str(), 1);
        // RTLD_NOW resolves undefined functions here, so a missing dependency fails the load and
        // not a later call.
        library_ = dlopen(QV_SHIM_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        // dlsym knows no types: the function pointer types at the top must be kept in step with
        // the library's exports by hand.
        restricted_ = reinterpret_cast<BackgroundDataUsageRestrictedFn>(
            dlsym(library_, "BackgroundDataUsageRestricted"));
        locate_ = reinterpret_cast<GetGeoLocationFn>(dlsym(library_, "GetGeoLocation"));
        ASSERT_NE(restricted_, nullptr);
        ASSERT_NE(locate_, nullptr);
    }
    void TearDown() override {
        // Above zero only when a daemon was forked. A failed fork leaves -1, and kill with -1
        // would signal every process the user may signal. The wait reaps the daemon before its
        // folder is removed.
        if (busPid_ > 0) {
            kill(busPid_, SIGTERM);
            waitpid(busPid_, nullptr, 0);
        }
        if (library_ != nullptr) {
            dlclose(library_);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unsetenv("QV_HOST_ROOT");
        fs::remove_all(root_);
    }

    // A dbus-daemon of this test's own, named to the library as the system
    // bus; its address.
    std::string StartPrivateBus() {
        // Both lie in the test's root folder, so TearDown removes them with it.
        const std::string socket = root_ + "/bus";
        const std::string config = root_ + "/bus.conf";
        // The temporary stream closes at the end of the statement, so the whole configuration is
        // on disk before the daemon is started.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";
        // The daemon prints its address once it listens: a socket file alone
        // is there from its bind on, when a connection may still be refused.
        int ready[2];
        if (pipe(ready) != 0) {
            ADD_FAILURE() << "no pipe for dbus-daemon";
            return "";
        }
        // The child inherits the pipe's write end across exec and gets its descriptor number as
        // text, so with descriptor 5 the option reads --print-address=5.
        busPid_ = fork();
        if (busPid_ == 0) {
            // Its warnings (it may not raise its descriptor limit here) stay out of the report.
            freopen("/dev/null", "w", stderr);
            close(ready[0]);
            execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork",
                   "--nopidfile", ("--print-address=" + std::to_string(ready[1])).c_str(),
                   static_cast<char*>(nullptr));
            // Reached only when exec failed. _exit keeps the child from running on into the test
            // program or flushing its copied output buffers.
            _exit(127);
        }
        // With the parent's copy closed, a daemon that dies gives end of file at once instead of
        // costing the full ten seconds.
        close(ready[1]);
        pollfd waitForAddress{ready[0], POLLIN, 0};
        char printed[512];
        // poll also returns 1 when the other end is closed, so the read tells the cases apart:
        // more than 0 bytes is a printed address, 0 is a daemon that went away. The text itself is
        // not used.
        const bool listening = poll(&waitForAddress, 1, 10000) == 1 &&
                               read(ready[0], printed, sizeof printed) > 0;
        close(ready[0]);
        EXPECT_TRUE(listening) << "dbus-daemon did not start";
        const std::string address = "unix:path=" + socket;
        // Replaces the dead address from SetUp; the tests do this before their first call into the
        // library.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        return address;
    }

    // Replaces an earlier fixture and closes the file at the end of the statement, so the next
    // call reads it complete.
    void WriteFixture(const std::string& text) {
        std::ofstream(root_ + "/network_cost.json") << text;
    }

    std::string root_;
    void* library_ = nullptr;
    pid_t busPid_ = 0;
    BackgroundDataUsageRestrictedFn restricted_ = nullptr;
    GetGeoLocationFn locate_ = nullptr;
};

// Only a JSON true restricts: a string, cut-off text and an array at the top all count as not
// restricted.
TEST_F(QvShimTest, WithoutTheSystemServicesTheFixtureAndUnavailableAnswer) {
    EXPECT_EQ(restricted_(), 0) << "no fixture: not restricted";
    const struct {
        const char* fixture;
        int32_t restricted;
    } cases[] = {
        {"{\"background_data_restricted\": true}", 1},
        {"{\"background_data_restricted\": false}", 0},
        {"{\"background_data_restricted\": \"yes\"}", 0},
        {"{\"background_data_restricted\": tru", 0},
        {"[true]", 0},
    };
    for (const auto& c : cases) {
        WriteFixture(c.fixture);
        EXPECT_EQ(restricted_(), c.restricted) << c.fixture;
    }
    // Values no failed call would write by chance, so a result of -1 is shown to leave both
    // outputs alone.
    double latitude = 7;
    double longitude = 8;
    EXPECT_EQ(locate_(&latitude, &longitude), -1);
    EXPECT_EQ(latitude, 7);
    EXPECT_EQ(longitude, 8);
    EXPECT_EQ(locate_(nullptr, &longitude), -1);
}

// The fixture says restricted throughout, so Metered=2 giving 0 shows that the service's answer
// wins over it.
TEST_F(QvShimTest, MeteredStateOfNetworkManagerOverTheFixture) {
    const std::string bus = StartPrivateBus();
    WriteFixture("{\"background_data_restricted\": true}");
    EXPECT_EQ(restricted_(), 1) << "a bus without NetworkManager: the fixture answers";
    // NetworkManager's states: unknown, yes, no, guessed yes, guessed no.
    const struct {
        uint32_t metered;
        int32_t restricted;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}};
    for (const auto& c : cases) {
        FakeServices networkManager(
            bus, {"org.freedesktop.NetworkManager"},
            {{{"/org/freedesktop/NetworkManager", "Metered"}, Value(c.metered)}});
        EXPECT_EQ(restricted_(), c.restricted) << "Metered=" << c.metered;
    }
}

TEST_F(QvShimTest, PositionFromGeoClueWhenAllowed) {
    const std::string bus = StartPrivateBus();
    const std::map<std::pair<std::string, std::string>, Value> located = {
        {{kClientPath, "Location"}, Value(std::string(kLocationPath))},
        {{kLocationPath, "Latitude"}, Value(47.3769)},
        {{kLocationPath, "Longitude"}, Value(-8.5417)},
    };
    {
        FakeServices geoClue(bus, {"org.freedesktop.GeoClue2"}, located);
        double latitude = 0;
        double longitude = 0;
        EXPECT_EQ(locate_(&latitude, &longitude), 1);
        EXPECT_DOUBLE_EQ(latitude, 47.3769);
        EXPECT_DOUBLE_EQ(longitude, -8.5417);
    }
    {
        FakeServices geoClue(bus, {"org.freedesktop.GeoClue2"}, located, /*refuseStart=*/true);
        double latitude = 7;
        double longitude = 8;
        EXPECT_EQ(locate_(&latitude, &longitude), 0) << "the user did not allow it";
        EXPECT_EQ(latitude, 7);
        EXPECT_EQ(longitude, 8);
    }
}

}  // namespace
