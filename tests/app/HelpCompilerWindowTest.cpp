// The window with the default settings on Linux: the help compiler is the quillan-hc installed
// beside the running program, so converting a document ends with its help file.

#include "AppTestSupport.h"

#include <QFile>
#include <QTest>

#include <filesystem>
#include <fstream>

class HelpCompilerWindowTest : public TAppTest {};

TEST_F(HelpCompilerWindowTest, DefaultSettingsMakeTheHelpFileBesideTheDocument) {
    // No HCW is stored; /r is left out of the options so that no viewer is started.
    StoreSetting("HCOPTIONS", "/c /e /m");
    const std::string rtf = Path("sample.rtf");
    std::filesystem::copy_file(QUILLAN_SAMPLE, rtf);
    auto window = MakeWindow();
    window->ConvertFile(rtf);
    const std::vector<std::string> messages = LogMessages(*window);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().rfind("Compile time : ", 0), 0u) << ::testing::PrintToString(messages);
    const std::string hlp = Path("sample.HLP");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(hlp)); }, 60000));
    std::ifstream in(hlp, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), std::string("\x3F\x5F\x03\x00", 4));
    EXPECT_TRUE(FReports.empty());
}
