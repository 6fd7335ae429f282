/*
 * Checks how the mail password travels between the job options and the job file: sealed with a key
 * from a file of its own when written, opened again when read. A value that is not sealed is taken
 * as plain and sealed at the next save, while a sealed one that cannot be opened gives an empty
 * password and a reason. Key file and job file both lie in the test's directory, so a test can
 * replace or block them.
 */
#include "common/errors.h"
#include "job/job_controls.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "job/password_protection.h"
#include "job_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::JobTest;
using test::ReadFile;
using test::WriteFile;

TEST_F(JobTest, ThePasswordIsStoredSealedAndReadBack) {
    StartUpLoadJob(program);
    EditOptionText(program.state, program.job, Shown::MailPassword, "s3cret pass");
    const std::string stored = Key(dir / "jobs.job", "Email Settings", "Password");
    EXPECT_EQ(ReadFile(dir / "jobs.job").find("s3cret"), std::string::npos);
    EXPECT_FALSE(stored.empty());

    struct stat st {};
    ASSERT_EQ(::stat(SecretKeyPath().c_str(), &st), 0);
    EXPECT_EQ(SecretKeyPath(), dir / "config/reelkeep/secret.key");
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The second program has its own host and job, so the password it shows can only have come
    // from the files on disk.
    test::ScriptedHost otherHost;
    Program other(otherHost, clock);
    other.state.JobFileName = dir / "jobs.job";
    StartUpLoadJob(other);
    EXPECT_EQ(other.job.EmailPassword, "s3cret pass");
    EXPECT_EQ(otherHost.Text(Shown::MailPassword), "s3cret pass");

    // Sealed twice, the same password gives different text; both open.
    const std::string again = ProtectPassword("s3cret pass");
    EXPECT_NE(again, stored);
    EXPECT_EQ(UnprotectPassword(again), "s3cret pass");
    // Tampered or foreign values are not taken as sealed.
    std::string tampered = stored;
    // The middle character becomes A, or B if it was A already, so the text changes whatever it
    // held.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(UnprotectPassword(tampered), std::nullopt);
}

TEST_F(JobTest, APlainPasswordOfAnOlderJobFileIsUsedAndSealedAtTheNextSave) {
    // Plain values, one of them valid Base64 of the right length.
    for (const std::string plain : {"hunter2", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0NTY3ODk="}) {
        // Writing the whole file anew drops the sealed value of the round before, so each round
        // starts from a plain one.
        WriteFile(dir / "jobs.job", "[Email Settings]\nPassword=" + plain + "\n");
        StartUpLoadJob(program);
        EXPECT_EQ(program.job.EmailPassword, plain);
        // Changing an unrelated option is enough to save the job and seal the password with it.
        ChangeJobOption(program, [](JobOptions& job) { job.ShortProtocoll = true; });
        const std::string stored = Key(dir / "jobs.job", "Email Settings", "Password");
        EXPECT_NE(stored, plain);
        EXPECT_EQ(UnprotectPassword(stored), plain);
    }
}

TEST_F(JobTest, ASealedPasswordThatDoesNotOpenSaysWhyAndIsNeverTakenAsThePassword) {
    const std::string sealed = ProtectPassword("s3cret");
    const std::string key = ReadFile(SecretKeyPath());
    struct Case {
        const char* name;
        std::string keyFile; // empty: none
        std::string failure;
    };
    // The second key has the right length but other contents, so it passes as a key and fails on
    // opening; the third is already refused as a key.
    const Case cases[] = {
        {"key gone", "", SecretKeyPath() + ", which is missing"},
        {"another key", std::string(key.size(), 'k'),
         "does not open with the key file " + SecretKeyPath()},
        {"not a key", "short", SecretKeyPath() + ", which does not hold a key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(SecretKeyPath().c_str());
        if (!c.keyFile.empty()) WriteFile(SecretKeyPath(), c.keyFile);
        const StoredPassword read = ReadStoredPassword(sealed);
        EXPECT_EQ(read.password, "");
        EXPECT_NE(read.failure.find(c.failure), std::string::npos) << read.failure;
    }
    // With the first key back the same sealed text opens, so the failures came from the key file
    // and not from the text.
    WriteFile(SecretKeyPath(), key);
    const StoredPassword read = ReadStoredPassword(sealed);
    EXPECT_EQ(read.password, "s3cret");
    EXPECT_EQ(read.failure, "");
}

TEST_F(JobTest, APasswordIsNeverWrittenInClearWhenTheKeyCannotBeMade) {
    StartUpLoadJob(program);
    const std::string before = ReadFile(dir / "jobs.job");
    // The key file's path runs through config, so a plain file of that name keeps its directory
    // from being made.
    WriteFile(dir / "config", "a file where the key directory should be");
    EXPECT_THROW(EditOptionText(program.state, program.job, Shown::MailPassword, "s3cret"),
                 RunError);
    // Sealing fails before the job file is rewritten, which leaves the old contents whole.
    EXPECT_EQ(ReadFile(dir / "jobs.job"), before);
}

} // namespace
} // namespace reelkeep
