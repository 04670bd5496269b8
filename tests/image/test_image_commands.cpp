/*
 * Runs the info and compare command functions against real files and checks their exit codes and
 * the exact text they write. RunCommand binds a CCliOutput to two temporary files, calls the
 * command, then reads both files back, so each test sees standard output and error output as whole
 * strings. The fixture writes a 0x50000-byte boot image, a copy that differs in one byte of its
 * second 0x20000-byte block, a zero-filled 3000-byte file with no boot marker, and a FIFO. Good
 * input is checked in JSON and in text form, and each failure must leave standard output empty.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cli_output.h"
#include "commands.h"
#include "protocol/exit_codes.h"
#include "image/image_file.h"
#include "test_files.h"

namespace kestrel {
namespace {

using test::Bytes;
using test::CTempDir;
using test::Put;

struct CommandResult {
    int nExit;
    std::string strOut;
    std::string strErr;
};

// Reads everything a command wrote to a temporary stream and then closes it, so the stream must
// not be used afterwards.
std::string Drain(std::FILE* file)
{
    std::string text;
    // The command's writes leave the position at the end, so without the rewind nothing would be
    // read.
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

CommandResult RunCommand(int (*command)(CCliOutput&, const CliArgs&), const CliArgs& args, bool bJson)
{
    // The command writes into anonymous temporary files, which Drain reads and closes once the
    // command returns.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CCliOutput output(out, err, bJson);
    const int nExit = command(output, args);
    return {nExit, Drain(out), Drain(err)};
}

class ImageCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 0x50000 is 327680 bytes, the size the info event reports.
        Bytes boot(0x50000, 0xFF);
        Put(boot, kBuildDateOffset, "Mar 15 200714:22:05");
        Put(boot, kVersionDigitsOffset, "123");
        Put(boot, kBootMarkerOffset, "BOOT");
        m_strNew = m_dir.Write("new.bin", boot);
        // Changes the tenth byte of the block at 0x20000, so compare finds one differing run that
        // starts at block 1 and is one block long.
        boot[0x20000 + 9] = 0;
        m_strOld = m_dir.Write("old.bin", boot);
        // Without the boot marker, info treats this file as a font image with version 0.
        m_strFont = m_dir.Write("font.bin", Bytes(3000, 0));
        m_strFifo = m_dir.Path("fifo.bin");
        ASSERT_EQ(mkfifo(m_strFifo.c_str(), 0600), 0);
    }

    CTempDir m_dir;
    std::string m_strNew;
    std::string m_strOld;
    std::string m_strFont;
    std::string m_strFifo;
};

TEST_F(ImageCommandsTest, InfoGivesTheFixedKeys)
{
    const auto boot = RunCommand(RunInfoCommand, {m_strNew}, true);
    EXPECT_EQ(boot.nExit, kExitOk);
    EXPECT_EQ(boot.strOut, "{\"event\":\"info\",\"path\":\"" + m_strNew +
                               "\",\"size\":327680,\"version\":123,\"build_date_code\":\"AC15 [14:22:05]\","
                               "\"version_text\":\"123.AC15 [14:22:05]\",\"boot\":true}\n");
    const auto font = RunCommand(RunInfoCommand, {m_strFont}, false);
    EXPECT_EQ(font.nExit, kExitOk);
    EXPECT_NE(font.strOut.find("Version: 0.\n"), std::string::npos);
    EXPECT_NE(font.strOut.find("font image"), std::string::npos);
}

TEST_F(ImageCommandsTest, CompareLogsThenGivesTheRuns)
{
    const auto differ = RunCommand(RunCompareCommand, {m_strNew, m_strOld}, true);
    EXPECT_EQ(differ.nExit, kExitOk);
    EXPECT_EQ(differ.strOut,
              "{\"event\":\"log\",\"kind\":2,\"colour\":\"blue\",\"text\":\"Different Start Block Index is 1 &&& Count is 1\"}\n"
              "{\"event\":\"log\",\"kind\":2,\"colour\":\"blue\",\"text\":\"다운로드 반복 횟수 1\"}\n"
              "{\"event\":\"log\",\"kind\":2,\"colour\":\"blue\",\"text\":\"Total Different Download Blocks: 1\"}\n"
              "{\"event\":\"log\",\"kind\":3,\"colour\":\"red\",\"text\":\"Compare Complete\"}\n"
              "{\"event\":\"compare\",\"runs\":[[1,1]],\"run_count\":1,\"total_blocks\":1,\"same\":false}\n");
    const auto text = RunCommand(RunCompareCommand, {m_strNew, m_strOld}, false);
    EXPECT_NE(text.strOut.find("start block 1, 1 block(s): offset 0x00020000, 0x20000 bytes"), std::string::npos);
    // An image compared with itself gives no runs and reports same as true.
    const auto same = RunCommand(RunCompareCommand, {m_strNew, m_strNew}, true);
    EXPECT_EQ(same.nExit, kExitOk);
    EXPECT_NE(same.strOut.find("{\"event\":\"compare\",\"runs\":[],\"run_count\":0,\"total_blocks\":0,\"same\":true}"),
              std::string::npos);
}

TEST_F(ImageCommandsTest, FileAndUsageErrors)
{
    const std::string missing = m_dir.Path("missing.bin");
    struct Case {
        int (*command)(CCliOutput&, const CliArgs&);
        CliArgs args;
        int nExit;
        std::string strErr;
    };
    const Case cases[] = {
        {RunInfoCommand, {missing}, kExitFileError, "다음 파일을 열 수 없습니다. " + missing + " (no such file)\n"},
        {RunInfoCommand, {m_dir.Folder()}, kExitFileError, "다음 파일을 열 수 없습니다. " + m_dir.Folder() + " (a folder, not a file)\n"},
        {RunInfoCommand, {m_strFifo}, kExitFileError, "다음 파일을 열 수 없습니다. " + m_strFifo + " (a FIFO, not a file)\n"},
        {RunInfoCommand, {}, kExitUsage, "usage: kestrel-cli info IMAGE\n"},
        {RunCompareCommand, {m_strNew, missing}, kExitFileError, "다음 파일을 열 수 없습니다. " + missing + " (no such file)\n"},
        {RunCompareCommand, {missing, m_strOld}, kExitFileError, "다음 파일을 열 수 없습니다. " + missing + " (no such file)\n"},
        {RunCompareCommand, {m_strNew}, kExitUsage, "usage: kestrel-cli compare NEW OLD\n"},
    };
    // Every case must write only its expected error line and leave standard output empty.
    for (const auto& c : cases) {
        const auto result = RunCommand(c.command, c.args, true);
        EXPECT_EQ(result.nExit, c.nExit);
        EXPECT_EQ(result.strErr, c.strErr);
        EXPECT_EQ(result.strOut, "");
    }
}

}  // namespace
}  // namespace kestrel
