// The option table against the engine's published command line: every row
// in its place, every argument described, and every secret masked.
#include "entry/qvoptiontable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "text/qvstring.h"

namespace {

// Collects the entries of a row that are in use, skipping those whose name is null. The pointers
// lead into the row itself, so they hold only as long as the row does, and the first test can
// compare them by address with what QvFindOptionRow reports.
std::vector<const QvOptionName*> NamesOf(const QvOptionRow& row) {
    std::vector<const QvOptionName*> names;
    // The loop variable must stay a reference: the address taken below would otherwise be that of
    // a copy that ends with each turn of the loop.
    for (const QvOptionName& name : row.names) {
        if (name.name != nullptr)
            names.push_back(&name);
    }
    return names;
}

bool Masked(const char* option, int position) {
    QvString text(option);
    return QvCallLineArgumentIsMasked(&text, position);
}

// Looks up one word of a description among the kinds, after taking off the brackets of an optional
// one: "[password]" has 10 characters, so substr(1, 8) leaves "password". The word must not be
// empty, since front() is read first.
bool KindIsSecret(const std::string& word) {
    std::string bare = word.front() == '[' ? word.substr(1, word.size() - 2) : word;
    size_t count = 0;
    const QvArgumentKind* kinds = QvArgumentKinds(&count);
    for (size_t i = 0; i < count; ++i) {
        if (bare == kinds[i].word)
            return kinds[i].secret;
    }
    ADD_FAILURE() << "unknown argument kind " << word;
    // An unknown word has already failed the test here. Answering true agrees with the masking
    // rule for unknown words, so the comparison with Masked does not report the same mistake a
    // second time.
    return true;
}

}  // namespace

TEST(QvOptionTableTest, RowsFourToOneHundredEightInDispatchOrderWithUniqueNames) {
    size_t count = 0;
    const QvOptionRow* rows = QvOptionRows(&count);
    ASSERT_EQ(count, 105u);
    std::set<std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        // The index and the row number differ by 4 throughout: index 0 is row 4 and index 104 is
        // row 108. A row inserted in the middle shifts every number after it.
        EXPECT_EQ(rows[i].number, static_cast<int>(i) + 4);
        ASSERT_FALSE(NamesOf(rows[i]).empty()) << rows[i].number;
        // The first name needs a description of its own, because the other names of the row may
        // refer to it.
        EXPECT_NE(rows[i].names[0].arguments, nullptr) << rows[i].number;
        for (const QvOptionName* name : NamesOf(rows[i])) {
            std::string lower = name->name;
            for (char& c : lower)
                c = QvToLowerAscii(c);
            // One set serves all rows, and the names enter it in lower case. Two names that differ
            // only in case would be distinct for dispatch but ambiguous for the masking lookup,
            // which ignores case.
            EXPECT_TRUE(seen.insert(lower).second) << name->name;
            QvString text(name->name);
            const QvOptionName* found = nullptr;
            // Comparing addresses proves more than that the name is found: no earlier row may take
            // it first, and the name reported must be this very entry rather than another name of
            // the same row.
            EXPECT_EQ(QvFindOptionRow(&text, &found), &rows[i]) << name->name;
            EXPECT_EQ(found, name);
        }
    }
    // Only these two names are compared without regard to case.
    for (size_t i = 0; i < count; ++i) {
        bool ignoresCase = rows[i].number == 107 || rows[i].number == 108;
        // Checks both directions: rows 107 and 108 must ignore case, and no other row may.
        EXPECT_EQ(rows[i].match == QvNameMatch::IgnoreCase, ignoresCase) << rows[i].number;
    }
}

TEST(QvOptionTableTest, LeastArgumentsFollowTheCommandLineOfEachRow) {
    // Rows whose handler needs arguments, with their least number; every
    // other row needs none.
    const std::map<int, int> least = {
        {10, 1},  {11, 1}, {12, 1}, {13, 2}, {17, 1},  {18, 1},  {19, 2},  {20, 1},  {21, 1},
        {22, 2},  {23, 1}, {24, 1}, {25, 2}, {29, 2},  {30, 4},  {31, 4},  {32, 4},  {33, 4},
        {34, 6},  {35, 6}, {36, 6}, {37, 3}, {38, 5},  {39, 4},  {40, 4},  {41, 5},  {42, 2},
        {44, 9},  {45, 3}, {46, 4}, {48, 3}, {49, 4},  {52, 2},  {56, 1},  {57, 1},  {58, 1},
        {59, 2},  {60, 1}, {62, 2}, {63, 2}, {64, 2},  {65, 3},  {66, 5},  {67, 3},  {68, 5},
        {74, 2},  {76, 1}, {80, 1}, {81, 2}, {82, 1},  {83, 2},  {84, 1},  {85, 1},  {86, 2},
        {87, 2},  {88, 3}, {89, 2}, {90, 3}, {91, 3},  {92, 4},  {93, 3},  {94, 2},  {95, 3},
        {96, 3},  {97, 5}, {98, 4}, {99, 3}, {100, 5}, {101, 5}, {102, 2}, {103, 4}, {104, 1},
        {106, 1},
    };
    size_t count = 0;
    const QvOptionRow* rows = QvOptionRows(&count);
    for (size_t i = 0; i < count; ++i) {
        const auto expected = least.find(rows[i].number);
        for (const QvOptionName* name : NamesOf(rows[i])) {
            const char* description = QvArgumentDescription(rows[i], *name);
            // The number holds for each name of the row, so a variant with a description of its
            // own must still need as many arguments as the first name.
            EXPECT_EQ(QvLeastArguments(description), expected == least.end() ? 0 : expected->second)
                << name->name;
            // No required argument after an optional one, and every word known.
            bool optionalSeen = false;
            for (const std::string& word : QvArgumentWords(description)) {
                bool optional = word.front() == '[';
                // Arguments are told apart by position alone. With "apiUrl [password] email", a
                // call giving two arguments could not say whether the second is the password or
                // the email.
                EXPECT_FALSE(optionalSeen && !optional) << name->name;
                optionalSeen = optionalSeen || optional;
                // The answer is dropped on purpose; the call is made for the failure it records
                // when the word is not a known kind.
                KindIsSecret(word);
            }
        }
    }
}

TEST(QvOptionTableTest, EverySecretArgumentIsMaskedAndNothingElse) {
    size_t count = 0;
    const QvOptionRow* rows = QvOptionRows(&count);
    for (size_t i = 0; i < count; ++i) {
        for (const QvOptionName* name : NamesOf(rows[i])) {
            EXPECT_FALSE(Masked(name->name, 1)) << name->name;
            std::vector<std::string> words = QvArgumentWords(QvArgumentDescription(rows[i], *name));
            for (size_t index = 0; index < words.size(); ++index) {
                const int position = static_cast<int>(index) + 2;
                // Equality catches a secret that is shown as well as a plain argument that is
                // hidden. For "apiUrl email [password]", positions 2 and 3 must be shown and
                // position 4 masked.
                EXPECT_EQ(Masked(name->name, position), KindIsSecret(words[index]))
                    << name->name << " position " << position;
            }
            // Arguments beyond the description are shown, but for the
            // positions the call line has always hidden.
            const bool restoreList = std::string(name->name) == "-restorelist" ||
                                     std::string(name->name) == "-restorelist_hex";
            // The first position past the description: three described arguments take positions 2
            // to 4, so position 5 is tried.
            EXPECT_EQ(Masked(name->name, static_cast<int>(words.size()) + 2), restoreList)
                << name->name;
        }
    }
    // A word that names a secret is a secret kind.
    size_t kindCount = 0;
    const QvArgumentKind* kinds = QvArgumentKinds(&kindCount);
    for (size_t i = 0; i < kindCount; ++i) {
        std::string lower = kinds[i].word;
        for (char& c : lower)
            c = QvToLowerAscii(c);
        bool namesSecret = false;
        // The markers are in lower case to fit the lowered word, and are found anywhere in it.
        for (const char* marker :
             {"pass", "token", "key", "code", "phrase", "scrambled", "state", "login"}) {
            namesSecret = namesSecret || lower.find(marker) != std::string::npos;
        }
        // This also works in reverse: a new secret kind whose word contains none of the markers
        // fails here until a marker for it is added, and a harmless kind must not contain one.
        EXPECT_EQ(kinds[i].secret, namesSecret) << kinds[i].word;
    }
}

TEST(QvOptionTableTest, MasksEveryCredentialOfTheCommandLines) {
    // Positions count from the option (1). The first block are the
    // positions the call line has always hidden; the rest are the other
    // passwords, codes, tokens, keys and phrases the engine is given.
    const struct {
        const char* option;
        // The complete list for the option: a position missing from it is expected to be readable.
        std::vector<int> masked;
    } cases[] = {
        {"-setprivkey", {2, 3}},
        {"-at_install_time_authquery", {4}},
        {"-at_install_time_checkauth", {5}},
        {"-at_install_time_create_account_and_addhost", {5, 10}},
        {"-at_install_time_create_account_and_addhost_hex", {5, 10}},
        {"-at_install_time_create_account_in_group_and_add_backup_client", {5, 10}},
        {"-downloadlastrestore", {3}},
        {"-downloadlastrestore_hex", {3}},
        {"-restorelist", {4, 5}},
        {"-restorelist_hex", {4, 5}},
        {"-transfer_backup_state_info", {3, 4, 5}},
        {"-transfer_backup_state_info_hex", {3, 4, 5}},
        {"-transfer_backup_state_from_hguid", {3, 4}},
        {"-transfer_backup_state_from_hguid_hex", {3, 4}},
        {"-r7_authorize_account", {3}},
        {"-r7_create_bucket", {3}},
        {"-r7_list_buckets", {3}},
        {"-r7_get_file_info", {3}},
        {"-r7_get_upload_url", {3}},
        {"-r7_hide_file", {3}},
        {"-r7_purge_hidden_files", {3}},
        {"-r7_purge_all_files", {3}},
        {"-r7_delete_file_by_id", {3}},
        {"-r7_upload_folder", {3}},
        {"-r7_delete_files_in_fastflat_list", {3}},
        {"-r7_upload_file", {3}},
        {"-r7_upload_file_hex", {3}},
        {"-r7_sync", {4}},
        {"-r7_get_fastflat_of_all_files", {4}},
        {"-r7_get_verbose_fastflat_of_all_files", {4}},
        {"-r7_get_fastflat_of_current_files", {4}},
        {"-r7_get_verbose_fastflat_of_current_files", {4}},
        {"-inherit_backup_state_info_in_xml_hex_to_file", {2, 3, 4, 6}},
        // The rest.
        {"-restoreinfo", {3, 4, 5}},
        {"-restoreinfo_hex", {3, 4, 5}},
        {"-restorezipdownload", {3, 4}},
        {"-restorezipdownload_hex", {3, 4}},
        {"-restorelist_2nd_factor", {4, 6}},
        {"-restorelist_2nd_factor_hex", {4, 6}},
        {"-restorelist_sso_verify", {5}},
        {"-restorelist_sso_verify_hex", {5}},
        {"-inherit_backup_state_info_in_xml", {3, 4, 5}},
        {"-inherit_backup_state_info_in_xml_hex", {3, 4, 5}},
        {"-inherit_backup_state_fetch_ibs_and_prep_hex", {2, 3, 4, 6}},
        {"-threadpull", {3, 4}},
        {"-at_install_time_r7_present_sso_credentials", {4, 5}},
        {"-at_install_time_r7_present_sso_credentials_hex", {4, 5}},
        {"-at_install_time_checkhguid", {4}},
        {"-uploadbatch", {3}},
        {"-uploadqvff", {3}},
        {"-download_one_qvdone_file", {2}},
        {"-unfreeze", {2}},
        {"-ssowebserver", {4}},
    };
    for (const auto& c : cases) {
        // Ten is the highest position listed above. For options with fewer arguments the loop runs
        // past their description, so it also checks that nothing further is hidden there.
        for (int position = 1; position <= 10; ++position) {
            bool expected = false;
            for (int masked : c.masked)
                expected = expected || masked == position;
            EXPECT_EQ(Masked(c.option, position), expected) << c.option << " position " << position;
        }
    }
    // E-mail addresses, files and addresses stay readable in the log.
    EXPECT_FALSE(Masked("-restorelist", 2));
    EXPECT_FALSE(Masked("-restorelist", 3));
    EXPECT_FALSE(Masked("-setprivkeyfromfiles", 2));
    EXPECT_FALSE(Masked("-setprivkeyfromfiles_hex", 3));
}

// The masking lookup is more lenient than dispatch. "-RestoreList" gets the positions of
// "-restorelist", so 3 is shown and 4 hidden, while an unknown option hides everything from
// position 2 on and still shows itself at position 1.
TEST(QvOptionTableTest, AMistypedOrUnknownOptionStillHidesItsArguments) {
    EXPECT_TRUE(Masked("-RestoreList", 4));
    EXPECT_FALSE(Masked("-RestoreList", 3));
    EXPECT_FALSE(Masked("-nosuchoption", 1));
    EXPECT_TRUE(Masked("-nosuchoption", 2));
    EXPECT_TRUE(Masked("-nosuchoption", 3));
}

// "-restorelis" and the empty text must find nothing, so a partial name is no match, and
// "-restorelist_sso_verify_hex" must reach row 40 although it begins like a name of row 42.
TEST(QvOptionTableTest, DispatchComparesNamesExactlyExceptTheTwoThatIgnoreCase) {
    const struct {
        const char* option;
        int row;  // 0: no row
    } cases[] = {
        {"-version", 4},
        {"-Version", 0},
        {"-SendLogs", 108},
        {"-THREADINFO", 107},
        {"-restorelist", 42},
        {"-restorelist_hex", 42},
        {"-restorelist_sso_verify_hex", 40},
        {"-pushqvdonetest", 20},
        {"-setprivkeyfromfiles_hex", 62},
        {"-verifysignature", 0},
        {"-restorelis", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        QvString option(c.option);
        const QvOptionName* name = nullptr;
        const QvOptionRow* row = QvFindOptionRow(&option, &name);
        // Row numbers start at 4, so 0 is free to stand for a null result.
        EXPECT_EQ(row != nullptr ? row->number : 0, c.row) << c.option;
    }
}
