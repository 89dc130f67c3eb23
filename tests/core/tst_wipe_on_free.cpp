// The process's free() and realloc() (core/base/wipe_on_free.cpp): freed and moved blocks leave no
// copy of what they held, the C library still stops a double free, and under another allocator the
// calls go on to it. The crashing cases run in a child: this program again, told by the environment
// which case to play.

#include "tests/support/memory_scan.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

using ombrel::test::MemoryScan;

namespace {

constexpr const char* kCaseVariable = "OMBREL_ALLOCATOR_CASE";

// A block freed twice. A block allocated after it keeps it off the heap's top, as in a running
// program. The volatile pointer keeps the compiler from seeing the second free.
int freeTwice(std::size_t size)
{
    char* volatile block = static_cast<char*>(std::malloc(size));
    void* after = std::malloc(64);
    std::memset(block, 'x', size);
    std::free(block);
    std::free(block);
    // Reached only when the double free went unnoticed: the block would now be handed out twice.
    void* first = std::malloc(size);
    void* second = std::malloc(size);
    std::printf("not stopped; handed out twice: %s\n", first == second ? "yes" : "no");
    std::free(after);
    return 0;
}

// Every way a block is allocated, resized and freed, through the C interface and through Qt and the
// standard library; the contents must survive every resize. Exits 0 when all held.
int useTheHeap()
{
    std::vector<char*> blocks;
    bool intact = true;
    for (int i = 0; i < 1500; ++i) {
        const std::size_t size = std::size_t(1 + (i * 7919) % 70000);
        auto* block = static_cast<char*>(std::malloc(size));
        std::memset(block, char('a' + i % 26), size);
        block = static_cast<char*>(std::realloc(block, size * 3));
        block = static_cast<char*>(std::realloc(block, size / 2 + 1));
        intact = intact && block[size / 2] == char('a' + i % 26);
        blocks.push_back(block);
        if (i % 3 == 0) {
            std::free(blocks.front());
            blocks.erase(blocks.begin());
        }
    }
    for (char* block : blocks)
        std::free(block);

    auto* large = static_cast<char*>(std::malloc(1 << 20));
    std::memset(large, 'L', 1 << 20);
    for (std::size_t size = 2 << 20; size <= (48u << 20); size += 2 << 20)
        large = static_cast<char*>(std::realloc(large, size));
    large = static_cast<char*>(std::realloc(large, 16));
    intact = intact && large[15] == 'L';
    std::free(large);

    void* aligned = nullptr;
    intact = intact && posix_memalign(&aligned, 256, 1000) == 0;
    std::free(aligned);
    std::free(std::aligned_alloc(64, 640));
    std::free(std::calloc(100, 100));
    std::free(reallocarray(nullptr, 10, 10));
    std::free(strdup("teks"));
    std::free(std::realloc(nullptr, 10));
    std::free(std::realloc(std::malloc(10), 0));

    QString text;
    std::string standard;
    for (int i = 0; i < 20000; ++i) {
        text += QString::number(i);
        standard += std::to_string(i);
    }
    QList<QByteArray> list;
    for (int i = 0; i < 2000; ++i)
        list.append(QByteArray(i, 'q'));
    text.squeeze();
    intact = intact && text.startsWith(QStringLiteral("0123")) && standard.substr(0, 4) == "0123";
    std::printf(intact ? "held\n" : "contents lost\n");
    return intact ? 0 : 1;
}

int playCase(const char* name)
{
    const std::string which(name);
    if (which.starts_with("free twice "))
        return freeTwice(std::strtoull(which.c_str() + 11, nullptr, 10));
    if (which == "use the heap")
        return useTheHeap();
    std::fprintf(stderr, "unknown case %s\n", name);
    return 2;
}

struct Child {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = 0;
    QByteArray output;
};

// This program again, playing the case, with extra variables in its environment.
Child runChild(const QString& name, const QStringList& environment = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kCaseVariable), name);
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    if (!child.waitForFinished(120'000))
        child.kill();
    child.waitForFinished();
    return {child.exitStatus(), child.exitCode(), child.readAll()};
}

constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

} // namespace

class TestWipeOnFree : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        if (kSanitized)
            QSKIP("The sanitizers bring their own allocator; this runs in the plain build.");
    }

    // The C library's own checks still see a block freed twice, in its cache and in its bins, and
    // stop the program instead of handing the block out twice.
    void doubleFreeStops_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("cached block") << 40;
        QTest::newRow("largest cached block") << 1000;
        QTest::newRow("binned block") << 5000;
    }

    void doubleFreeStops()
    {
        QFETCH(int, size);
        const Child child = runChild(QStringLiteral("free twice %1").arg(size));
        QVERIFY2(child.status == QProcess::CrashExit, child.output.constData());
        QVERIFY2(child.output.contains("double free"), child.output.constData());
    }

    // Under another allocator (preloaded), or glibc's debugging one with its checks on, every call
    // goes to it: the program runs as it would without us.
    void otherAllocatorsServeTheProgram_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("C library") << QString() << QStringList();
        QTest::newRow("jemalloc") << QStringLiteral("/usr/lib/x86_64-linux-gnu/libjemalloc.so.2") << QStringList();
        QTest::newRow("glibc's checking allocator")
            << QStringLiteral("/usr/lib/x86_64-linux-gnu/libc_malloc_debug.so.0") << QStringList{"MALLOC_CHECK_=3"};
    }

    void otherAllocatorsServeTheProgram()
    {
        QFETCH(QString, library);
        QFETCH(QStringList, environment);
        if (!library.isEmpty()) {
            if (!QFile::exists(library))
                QSKIP(qPrintable(library + QStringLiteral(" is not installed (scripts/setup.sh installs it)")));
            environment.append(QStringLiteral("LD_PRELOAD=") + library);
        }
        const Child child = runChild(QStringLiteral("use the heap"), environment);
        QVERIFY2(child.status == QProcess::NormalExit && child.code == 0, child.output.constData());
        QCOMPARE(child.output, QByteArray("held\n"));
    }

    // A block resized through the heap and a mapping of its own keeps its contents, moves only a few
    // times while it grows step by step, gives memory back when it shrinks, and leaves no copy of
    // what it held in the blocks it moved out of.
    void reallocLeavesNoCopy()
    {
        MemoryScan scan;
        QByteArray secret = scan.addRandomText(QStringLiteral("secret"), 32).toUtf8();
        // Past the words the C library writes into a freed block, where a copy left behind stays whole.
        constexpr std::size_t kAt = 200;
        auto* block = static_cast<char*>(std::malloc(kAt + 32));
        std::memcpy(block + kAt, secret.constData(), 32);
        explicit_bzero(secret.data(), std::size_t(secret.size()));

        const auto intact = [&] {
            return std::memcmp(block + kAt, scan.text(QStringLiteral("secret")).toUtf8().constData(), 32) == 0;
        };
        int moves = 0;
        // 64 KiB steps to 16 MiB stay on the heap: 256 resizes. A small block allocated after each keeps
        // the heap from simply growing the block in place.
        std::vector<void*> fences;
        for (std::size_t size = 64 << 10; size <= (16u << 20); size += 64 << 10) {
            auto* grown = static_cast<char*>(std::realloc(block, size));
            QVERIFY(grown);
            moves += grown != block ? 1 : 0;
            block = grown;
            block[size - 1] = 'x';
            fences.push_back(std::malloc(32));
        }
        for (void* fence : fences)
            std::free(fence);
        QVERIFY(intact());
        QVERIFY2(moves <= 32, qPrintable(QStringLiteral("%1 moves").arg(moves)));

        // Past 32 MiB the block gets a mapping of its own, which grows and shrinks in place.
        for (const std::size_t size : {std::size_t(40) << 20, std::size_t(64) << 20, std::size_t(36) << 20}) {
            block = static_cast<char*>(std::realloc(block, size));
            QVERIFY(block);
            block[size - 1] = 'x';
        }
        QVERIFY(intact());

        block = static_cast<char*>(std::realloc(block, kAt + 32));
        QVERIFY(intact());
        QVERIFY(malloc_usable_size(block) < 4096);
        block = static_cast<char*>(std::realloc(block, 1 << 20));
        block = static_cast<char*>(std::realloc(block, kAt + 40));
        QVERIFY(intact());
        QVERIFY(malloc_usable_size(block) < 4096);
        std::free(block);

        const QList<MemoryScan::Hit> hits = scan.scan();
        QVERIFY2(hits.isEmpty(), qPrintable(MemoryScan::describe(hits)));
    }
};

int main(int argc, char** argv)
{
    if (const char* name = std::getenv(kCaseVariable))
        return playCase(name);
    QCoreApplication app(argc, argv);
    TestWipeOnFree test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wipe_on_free.moc"
