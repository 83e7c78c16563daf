#pragma once
// What the fuzz targets share: a private home and the Qt application object made once per
// process, quiet logging, and a work database made by the schema code.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class EdiModel;
class WorkDbFixture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fuzz {

// Private home and XDG folders, then a QGuiApplication (gui) or QCoreApplication, with
// LC_NUMERIC back to "C" as the program has it. Log output is dropped unless KV_FUZZ_LOG is
// set: a fuzzer runs millions of inputs, most of them refused with a log line.
void setUp(int* argc, char*** argv, bool gui);

// The folder of the private home's application data (main.db, settings files).
QString dataFolder();

// Aborts with the message, so that the fuzzer reports the input: a broken invariant.
[[noreturn]] void fail(const char* what, const QString& detail = QString());

// A model on a work database made by the schema code, with an empty project of the format.
// Each input runs inside begin()/end(): a savepoint rolled back, and the spatial index
// rebuilt from the rows left, so every input starts from the same database. Targets keep
// theirs for the whole process (never destroyed, as the application).
class WorkDb
{
public:
    explicit WorkDb(int format = 0);
    ~WorkDb();
    EdiModel& model();
    // The test fixture under it (rows with every required column, dumps).
    WorkDbFixture& fixture() { return *m_fixture; }
    void begin();
    void end();
    // Aborts unless the spatial index equals a rebuild from the stored rows.
    void checkIndexEqualsRebuild();

private:
    std::unique_ptr<WorkDbFixture> m_fixture;
};

// The input cut into parts at each occurrence of the separator line "\n--\n"; parts past
// `count` are dropped, missing ones are empty.
QList<QByteArray> parts(const std::uint8_t* data, std::size_t size, int count);

} // namespace fuzz
