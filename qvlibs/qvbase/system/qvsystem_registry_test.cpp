// Registry access over the host root's registry file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvregistryfile.h"
#include "qvsandbox.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Checks how registry paths are split and how values are read and deleted, using a registry file
// that is filled afresh for each fixture test. The sandbox is a member, so it exists before SetUp
// writes the values. Those include an expandable string, an empty string, a default value and a
// number, so that the refused reads meet real entries and not just missing ones. The splitting
// test at the end needs no stored values and runs without the fixture.
class QvRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Write("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "installdir", QvRegistryType::kString,
              "C:\\Program Files\\Quorvane\\");
        Write("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "expand", QvRegistryType::kExpandString,
              "%TEMP%");
        Write("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "empty", QvRegistryType::kString, "");
        // An empty name stores the key's default value, which a path with a trailing separator
        // reads.
        Write("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "", QvRegistryType::kString, "default");
        // The same key and name under another root holds a different text, so a mix-up of roots
        // would show.
        Write("HKEY_CURRENT_USER", "Software\\Quorvane", "installdir", QvRegistryType::kString,
              "user copy");
        QvRegistryValue major;
        major.type = QvRegistryType::kDword;
        major.number = 10;
        ASSERT_TRUE(QvRegistryFile::WriteValue("HKEY_LOCAL_MACHINE",
                                               "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                               "CurrentMajorVersionNumber", major));
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked as
    // failed but goes on.
    void Write(const char* root, const char* key, const char* name, QvRegistryType type,
               const char* text) {
        QvRegistryValue value;
        value.type = type;
        value.text = text;
        ASSERT_TRUE(QvRegistryFile::WriteValue(root, key, name, value));
    }

    QvSandbox sandbox_;
};

TEST_F(QvRegistryTest, ReadString) {
    struct Case {
        const char* path;
        bool found;
        const char* value;
    };
    // Short and long root names, both separators and any case of key and name are accepted. The
    // root itself must match exactly, so hklm fails, and so does /HKLM, whose leading slash counts
    // as part of the root. The expandable string and the number fail by type, the empty string by
    // its missing text.
    const Case cases[] = {
        {"HKLM/Software/Quorvane/installdir", true, "C:\\Program Files\\Quorvane\\"},
        {"HKEY_LOCAL_MACHINE/Software/Quorvane/installdir", true, "C:\\Program Files\\Quorvane\\"},
        {"HKLM\\Software\\Quorvane\\installdir", true, "C:\\Program Files\\Quorvane\\"},
        {"HKLM/software/QUORVANE/INSTALLDIR", true, "C:\\Program Files\\Quorvane\\"},
        {"HKCU/Software/Quorvane/installdir", true, "user copy"},
        {"hklm/Software/Quorvane/installdir", false, ""},
        {"/HKLM/Software/Quorvane/installdir", false, ""},
        {"HKLM/Software/Quorvane/expand", false, ""},
        {"HKLM/Software/Quorvane/empty", false, ""},
        {"HKLM/Software/Quorvane/", true, "default"},
        {"HKLM/Software/Quorvane/missing", false, ""},
        {"HKLM/Software/Missing/installdir", false, ""},
        {"HKLM/SOFTWARE/Microsoft/Windows NT/CurrentVersion/CurrentMajorVersionNumber", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The old text must be gone after a failed read as well, which the comparison with an
        // empty text proves.
        QvString value("stale");
        EXPECT_EQ(QvSystem::RegistryReadString(c.path, &value), c.found) << c.path;
        EXPECT_STREQ(value.GetCStr(), c.value) << c.path;
    }
    QvString value;
    EXPECT_FALSE(QvSystem::RegistryReadString(nullptr, &value));
    EXPECT_FALSE(QvSystem::RegistryReadString("HKLM/Software/Quorvane/installdir", nullptr));
}

TEST_F(QvRegistryTest, ReadDwordReadsOnlyANumberValue) {
    struct Case {
        const char* path;
        bool found;
        uint32_t value;
    };
    // The number is stored only under HKEY_LOCAL_MACHINE, so the same path under HKCU has nothing
    // to find.
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows NT/CurrentVersion/CurrentMajorVersionNumber", true, 10},
        {"HKLM/software/microsoft/windows nt/currentversion/currentmajorversionnumber", true, 10},
        {"HKLM/Software/Quorvane/installdir", false, 0},  // a string
        {"HKLM/SOFTWARE/Microsoft/Windows NT/CurrentVersion/Missing", false, 0},
        {"HKCU/SOFTWARE/Microsoft/Windows NT/CurrentVersion/CurrentMajorVersionNumber", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // 77 is neither the stored 10 nor the 0 of a failure, so an output left untouched is
        // caught.
        uint32_t value = 77;
        EXPECT_EQ(QvSystem::RegistryReadDword(c.path, &value), c.found) << c.path;
        EXPECT_EQ(value, c.value) << c.path;
    }
    EXPECT_FALSE(QvSystem::RegistryReadDword("HKLM/Software/Quorvane/installdir", nullptr));
}

TEST_F(QvRegistryTest, AStringLongerThanTheReadBufferFails) {
    // 4999 letters and the terminator are 5000 units, exactly 10,000 bytes; the next value is one
    // letter longer and must be refused, not cut.
    Write("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "fits", QvRegistryType::kString,
          std::string(4999, 'a').c_str());
    Write("HKEY_LOCAL_MACHINE", "Software\\Quorvane", "toolong", QvRegistryType::kString,
          std::string(5000, 'a').c_str());
    QvString value;
    EXPECT_TRUE(QvSystem::RegistryReadString("HKLM/Software/Quorvane/fits", &value));
    EXPECT_FALSE(QvSystem::RegistryReadString("HKLM/Software/Quorvane/toolong", &value));
}

TEST_F(QvRegistryTest, MajorVersionNumber) {
    // The start value differs from the stored 10, so the check below proves that the output was
    // written.
    uint32_t major = 99;
    EXPECT_TRUE(QvSystem::ReadCurrentMajorVersionNumber(&major));
    EXPECT_EQ(major, 10u);
    EXPECT_FALSE(QvSystem::ReadCurrentMajorVersionNumber(nullptr));
}

TEST_F(QvRegistryTest, DeleteValue) {
    EXPECT_TRUE(QvSystem::RegistryDeleteValue("HKLM/Software/Quorvane/installdir"));
    QvString value;
    EXPECT_FALSE(QvSystem::RegistryReadString("HKLM/Software/Quorvane/installdir", &value));
    // Only the machine-wide value was deleted; the one of the same name under HKCU must survive.
    EXPECT_TRUE(QvSystem::RegistryReadString("HKCU/Software/Quorvane/installdir", &value));
    // Already absent in an existing key: deleted all the same.
    EXPECT_TRUE(QvSystem::RegistryDeleteValue("HKLM/Software/Quorvane/installdir"));
    // A missing key is a failure, while a missing value in an existing key is not.
    EXPECT_FALSE(QvSystem::RegistryDeleteValue("HKLM/Software/NoSuchKey/installdir"));
    // This path has no key part: installdir becomes the value name, and a delete straight under a
    // root is refused.
    EXPECT_FALSE(QvSystem::RegistryDeleteValue("HKLM/installdir"));
    // The path splits well, but HKXX has no long name, so nothing is deleted.
    EXPECT_FALSE(QvSystem::RegistryDeleteValue("HKXX/Software/Quorvane/expand"));
}

TEST(QvRegistrySplit, SplitsRootKeyAndValueName) {
    char root[QvSystem::kRegistryPartSize];
    char key[QvSystem::kRegistryPartSize];
    char name[QvSystem::kRegistryPartSize];
    ASSERT_TRUE(QvSystem::RegistrySplitPath("HKLM/Software/Wow6432Node/Quorvane/installdir", root,
                                            key, name));
    EXPECT_STREQ(root, "HKLM");
    // The split keeps the separators as they were written; they become backslashes only on the way
    // to the registry file.
    EXPECT_STREQ(key, "Software/Wow6432Node/Quorvane");
    EXPECT_STREQ(name, "installdir");
    ASSERT_TRUE(QvSystem::RegistrySplitPath("HKCU\\Key\\", root, key, name));
    EXPECT_STREQ(key, "Key");
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(QvSystem::RegistrySplitPath("", root, key, name));
    // A root may have at most 997 characters, so 998 without a separator is the first length
    // refused.
    EXPECT_FALSE(QvSystem::RegistrySplitPath(std::string(998, 'R').c_str(), root, key, name));
    // Here the root is fine and the key of 1000 characters is too long for its buffer.
    std::string longKey = "HKLM/" + std::string(1000, 'k') + "/v";
    EXPECT_FALSE(QvSystem::RegistrySplitPath(longKey.c_str(), root, key, name));
    EXPECT_STREQ(QvSystem::RegistryRootKeyFromPath("HKDD/x/y"), "HKEY_DYN_DATA");
    // Splitting alone would accept HKXX; the lookup of the long name gives null.
    EXPECT_EQ(QvSystem::RegistryRootKeyFromPath("HKXX/x/y"), nullptr);
}

}  // namespace
