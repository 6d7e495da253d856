// Reading what an object declares from its introspection document: only the node's own
// interfaces count, with every method asked for; anything that is not well-formed says no.
#include "platform/posix/dbus_introspection.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using sentrel::platform::dbus::IntrospectionDeclares;

// Runs IntrospectionDeclares over a table of hand-written documents and compares its answer with
// the one each row expects. The interface name and the two method names are the same for every
// row, so the outcome turns on the XML alone. No bus or server takes part: the documents are
// string literals passed straight to the function.
constexpr const char* kEvents = "org.sentrel.X.IEvents";

struct DocumentCase {
  // Also the test's name suffix, where GoogleTest accepts only letters, digits and underscores,
  // and no duplicates.
  const char* name;
  const char* xml;
  bool declares;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const DocumentCase& row, std::ostream* out) { *out << row.name; }

class IntrospectionTest : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(IntrospectionTest, DeclaresTheInterfaceWithBothMethods) {
  const std::string methods[] = {"AlertTrigger", "ServerHealth"};
  EXPECT_EQ(IntrospectionDeclares(GetParam().xml, kEvents, methods), GetParam().declares);
}

// MethodsOfAnotherInterface holds all the names, but the methods sit under another interface, so
// matching names anywhere in the text would say true. NotWellFormed lacks only the closing node
// tag, so an answer given before the end of the text would be wrong too.
INSTANTIATE_TEST_SUITE_P(
    Documents, IntrospectionTest,
    ::testing::Values(
        DocumentCase{"BothMethods",
                     "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                     "\"https://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                     "<node><interface name='org.sentrel.X.IEvents'><method name=\"AlertTrigger\"><arg type=\"i\"/>"
                     "</method><method name=\"ServerHealth\"/></interface></node>",
                     true},
        DocumentCase{"OneMethodMissing",
                     "<node><interface name=\"org.sentrel.X.IEvents\"><method name=\"AlertTrigger\"/></interface></node>",
                     false},
        DocumentCase{"OnlyOnAChildNode",
                     "<node><node name=\"child\"><interface name=\"org.sentrel.X.IEvents\"><method name=\"AlertTrigger\"/>"
                     "<method name=\"ServerHealth\"/></interface></node></node>",
                     false},
        DocumentCase{"MethodsOfAnotherInterface",
                     "<node><interface name=\"org.sentrel.X.IEvents\"/><interface name=\"other\"><method "
                     "name=\"AlertTrigger\"/><method name=\"ServerHealth\"/></interface></node>",
                     false},
        DocumentCase{"NamedInACommentOnly",
                     "<node><!-- <interface name=\"org.sentrel.X.IEvents\"><method name=\"AlertTrigger\"/>"
                     "<method name=\"ServerHealth\"/></interface> --></node>",
                     false},
        DocumentCase{"NotWellFormed",
                     "<node><interface name=\"org.sentrel.X.IEvents\"><method name=\"AlertTrigger\"/>"
                     "<method name=\"ServerHealth\"/></interface>",
                     false},
        DocumentCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.name); });

}  // namespace
