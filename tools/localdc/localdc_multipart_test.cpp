/*
 * Tests the multipart reader on literal bodies: finding the boundary, splitting a body, refusing
 * broken framing, and checking parts against a field list. The tests are independent of each other
 * and need no server or files. Some expected error texts are compared word for word, so rewording
 * a message in the reader means changing them here too.
 */
#include "localdc_multipart.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(LocalDcMultipartTest, FindsBoundaryInContentType) {
    // An empty boundary stands for a refusal: one case has no parameter, another has a boundary
    // under a different media type. The quoted case makes sure that a semicolon inside quotes does
    // not end the value.
    struct Case {
        const char* contentType;
        const char* boundary;
    } cases[] = {
        {"multipart/form-data; boundary=------------------------abc123",
         "------------------------abc123"},
        {"Multipart/Form-Data; charset=x; BOUNDARY=\"quoted; b\"", "quoted; b"},
        {"multipart/form-data;boundary=tight", "tight"},
        {"multipart/form-data", ""},
        {"application/octet-stream; boundary=x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalDcMultipartBoundary(c.contentType), c.boundary) << c.contentType;
}

TEST(LocalDcMultipartTest, SplitsPartsInPlaceKeepingBinaryContentWhole) {
    // Holds three near misses of the delimiter: one letter short after a line end, one dash short,
    // and complete but with no line end before it. The s suffix keeps the zero byte, at which a
    // plain literal would be cut off.
    const std::string binary = "a\r\n--XYnot a boundary\r\n-XYZ--XYZ\0\xff"s;
    const std::string body =
        "--XYZ\r\nContent-Disposition: form-data; name=\"fguid\"\r\n\r\n4_habc\r\n"
        "--XYZ\r\ncontent-disposition: form-data; name=\"qvdata\"; filename=\"qvdataz.zip\"\r\n"
        "Content-Type: binary\r\n\r\n" +
        binary +
        "\r\n--XYZ\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n--XYZ--\r\n";
    std::vector<QvLocalDcFormPart> parts;
    std::string error;
    ASSERT_TRUE(ParseLocalDcMultipart("XYZ", body, &parts, &error)) << error;
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "fguid");
    EXPECT_EQ(parts[0].content, "4_habc");
    EXPECT_EQ(parts[1].name, "qvdata");
    EXPECT_EQ(parts[1].fileName, "qvdataz.zip");
    EXPECT_EQ(parts[1].contentType, "binary");
    EXPECT_EQ(parts[1].content, binary);
    // Equal addresses prove that the content is a view into body and not a copy.
    EXPECT_EQ(parts[1].content.data(), body.data() + body.find("a\r\n--XYnot"));
    // An empty field must still appear as a part, since its closing delimiter follows the blank
    // line directly.
    EXPECT_EQ(parts[2].content, "");
}

TEST(LocalDcMultipartTest, RefusesBrokenFraming) {
    // Each body stops the parser at a different check, in this order: no opening delimiter,
    // content not closed, headers not ended, no name, and a boundary followed by neither a line
    // end nor two dashes.
    const char* cases[] = {
        "no boundary at all",
        "--XYZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnever closed",
        "--XYZ\r\nContent-Disposition: form-data; name=\"a\"",
        "--XYZ\r\nContent-Disposition: form-data\r\n\r\nno name\r\n--XYZ--",
        "--XYZjunk\r\n",
    };
    for (const char* body : cases) {
        std::vector<QvLocalDcFormPart> parts;
        std::string error;
        EXPECT_FALSE(ParseLocalDcMultipart("XYZ", body, &parts, &error)) << body;
        EXPECT_FALSE(error.empty()) << body;
    }
}

// Vault forms may lack a field (the vault names what is missing) but not
// change the order of the fields they carry.
TEST(LocalDcMultipartTest, FieldsOfAFormMayBeLeftOutButNotReordered) {
    const std::vector<QvLocalDcFormField> fields = {{"a"}, {"b"}, {"data", "d.zip"}};
    // Builds parts without content, which the field check does not read; "data" gets the file name
    // and type its field demands.
    auto parts = [](std::vector<std::string> names) {
        std::vector<QvLocalDcFormPart> result;
        for (const std::string& name : names) {
            QvLocalDcFormPart part;
            part.name = name;
            if (name == "data") {
                part.fileName = "d.zip";
                part.contentType = "binary";
            }
            result.push_back(part);
        }
        return result;
    };
    std::string error;
    EXPECT_TRUE(CheckLocalDcFormFields(parts({"a", "data"}), fields, false, &error));
    // The same parts that passed above fail once every field is required, as "data" arrives where
    // "b" is due.
    EXPECT_FALSE(CheckLocalDcFormFields(parts({"a", "data"}), fields, true, &error));
    EXPECT_EQ(error, "part 2 is \"data\", expected \"b\"");
    EXPECT_FALSE(CheckLocalDcFormFields(parts({"b", "a"}), fields, false, &error));
    EXPECT_EQ(error, "part 2 \"a\" is not expected here");
    // A repeated field fails like a reordered one, because the search goes on behind the field
    // already matched.
    EXPECT_FALSE(CheckLocalDcFormFields(parts({"a", "a"}), fields, false, &error));
    EXPECT_TRUE(CheckLocalDcFormFields(parts({"a", "b", "data"}), fields, true, &error));
}

}  // namespace
