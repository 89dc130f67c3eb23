/*
 * Builds random passwords and passphrases, with each random choice going through draw.
 * generatePassword collects the chosen character classes, takes one character from each, fills up
 * from all of them joined and then shuffles. generatePassphrase picks entries of kWords by index,
 * capitalises them and adds a number to one. Nothing is kept between calls, so the two generators
 * share only draw and the constant tables.
 */
#include "core/tools/password_tools.h"

#include "core/base/random.h"

#include <QList>

#include <iterator>
#include <stdexcept>
#include <string_view>

namespace ombrel {

namespace {

// Deliberately not sorted strictly: a word's position is what a draw selects.
constexpr const char* kWords[] = {
    "abu",     "acara",   "adik",   "agung",   "air",     "ajak",     "akar",      "alam",    "alat",    "alun",
    "aman",    "ambil",   "anak",   "angin",   "angka",   "anggur",   "apel",      "api",     "arah",    "arus",
    "asap",    "asin",    "atap",   "awan",    "ayam",    "ayun",     "babak",     "bagus",   "bahu",    "baju",
    "bakso",   "balok",   "bambu",  "bantal",  "baru",    "batik",    "batu",      "bawang",  "bebek",   "becak",
    "bekal",   "belut",   "bemo",   "benang",  "bening",  "benih",    "bensin",    "beras",   "besi",    "betis",
    "biru",    "bisik",   "bola",   "bolu",    "bubur",   "buah",     "buaya",     "bukit",   "buku",    "bulan",
    "bulu",    "bumi",    "bunga",  "buntut",  "burung",  "busur",    "cabai",     "cahaya",  "camar",   "candi",
    "cangkir", "capung",  "cat",    "cemara",  "cendol",  "cepat",    "ceri",      "cerita",  "cicak",   "cincin",
    "cokelat", "cuaca",   "cumi",   "dahan",   "dakwat",  "dalam",    "damai",     "danau",   "dapur",   "darat",
    "daun",    "dayung",  "debu",   "delima",  "dermaga", "desa",     "dingin",    "dompet",  "dongeng", "duku",
    "durian",  "elang",   "embun",  "emas",    "empat",   "enau",     "enggang",   "es",      "gading",  "gajah",
    "galah",   "gambar",  "gandum", "garam",   "garpu",   "gelas",    "gelombang", "gembok",  "gendang", "genteng",
    "gerobak", "gitar",   "gigi",   "gula",    "gunung",  "gurun",    "hangat",    "harimau", "hening",  "hijau",
    "hiu",     "hujan",   "hutan",  "ikan",    "ilalang", "indah",    "intan",     "jagung",  "jahe",    "jalan",
    "jambu",   "jangkar", "jari",   "jarum",   "jati",    "jembatan", "jendela",   "jeruk",   "jingga",  "jubah",
    "kabut",   "kaca",    "kacang", "kadal",   "kail",    "kain",     "kaki",      "kaktus",  "kalung",  "kamar",
    "kambing", "kancil",  "kapal",  "kapas",   "karang",  "kasur",    "katak",     "kawan",   "kayu",    "kebun",
    "kecap",   "kedai",   "kelapa", "kelinci", "kemeja",  "kenari",   "kentang",   "kerang",  "keris",   "ketupat",
    "kipas",   "kitab",   "koala",  "kolam",   "kompas",  "kopi",     "kota",      "kuas",    "kuda",    "kuning",
    "kunci",   "kupu",    "labu",   "lada",    "langit",  "lampu",    "lantai",    "laut",    "layang",  "lebah",
    "lemari",  "lembah",  "lilin",  "limau",   "lumut",   "lurus",    "macan",     "madu",    "mangga",  "manggis",
    "manis",   "markisa", "mawar",  "meja",    "melati",  "merah",    "merpati",   "mimpi",   "minyak",  "mobil",
    "muara",   "nanas",   "naga",   "nasi",    "nila",    "oranye",   "padi",      "pagar",   "pagi",    "paku",
    "palu",    "panda",   "pantai", "papan",   "pasir",   "payung",   "pelangi",   "pena",    "penyu",   "perahu",
    "perak",   "pintu",   "pisang", "piring",  "pohon",   "pulau",    "pura",      "putih",   "rakit",   "rambutan",
    "rantai",  "rawa",    "rebana", "rempah",  "rimba",   "roda",     "roti",      "rumah",   "rusa",    "sabun",
    "sagu",    "salak",   "sambal", "sampan",  "sapi",    "sarung",   "sawah",     "sayap",   "sejuk",   "selimut",
    "semut",   "senja",   "sepatu", "sepeda",  "sendok",  "singa",    "siput",     "sirup",   "sisir",   "sore",
    "sumur",   "sungai",  "surya",  "susu",    "tahu",    "tali",     "taman",     "tanah",   "tangga",  "tapai",
    "tebu",    "teduh",   "teh",    "tekad",   "telaga",  "teluk",    "tempe",     "tenang",  "tenda",   "tikar",
    "tiram",   "topi",    "tupai",  "udang",   "ular",    "umbi",     "unta",      "urat",    "utara",   "wajan",
    "wangi",   "warna",   "wayang", "zaitun",  "zamrud",
};
// Catches a word added or dropped by accident, but not a reordering or a duplicate. The count sets
// the strength: one draw from 315 words is worth about 8.3 bits.
static_assert(std::size(kWords) == 315);

// Returns an index from 0 to bound - 1. The bound is narrowed to 32 bits, so it must be at least 1
// and fit quint32. Callers here pass class and table sizes, a position plus one, or a checked word
// count.
quint32 draw(std::size_t bound)
{
    return randomBelow(quint32(bound));
}

} // namespace

// The span views a constant table with static storage, so it stays valid for the whole run and the
// caller frees nothing.
std::span<const char* const> passphraseWords()
{
    return kWords;
}

// With the default options the classes hold 25, 24, 8 and 13 characters, a pool of 70. A length of
// 20 gives 4 guaranteed characters and 16 from the pool; a length of 2, zero or below still gives
// 4.
QString generatePassword(const PasswordOptions& options)
{
    // Lower case is added unconditionally, so the pool is never empty and draw never gets a bound
    // of 0. A string_view made from a literal array stops before the terminating NUL, which
    // therefore can't be drawn.
    QList<std::string_view> classes{kLowerChars};
    if (options.upper)
        classes.append(kUpperChars);
    if (options.digits)
        classes.append(kDigitChars);
    if (options.symbols)
        classes.append(kSymbolChars);

    // Joining the classes weights them by size: a pool draw with everything enabled is a digit 8
    // times in 70, and lower case 25 times in 70.
    std::string pool;
    for (const std::string_view chars : classes)
        pool += chars;

    // One of each class first, so every included class is present whatever the length.
    QString password;
    password.reserve(qMax<qsizetype>(options.length, classes.size()));
    for (const std::string_view chars : classes)
        password.append(QLatin1Char(chars[draw(chars.size())]));
    // Doesn't run when the guaranteed characters already reach the requested length.
    while (password.size() < options.length)
        password.append(QLatin1Char(pool[draw(pool.size())]));

    // Fisher–Yates: every permutation equally likely, so the guaranteed characters sit anywhere.
    for (qsizetype i = password.size() - 1; i > 0; --i) {
        // The + 1 lets j equal i, so a character may stay where it is. Without it, some orders
        // could never come up.
        const qsizetype j = draw(std::size_t(i) + 1);
        std::swap(password[i], password[j]);
    }
    return password;
}

// Three words give 315 × 315 × 315 choices, times 3 positions and 90 numbers, or about 33 bits.
QString generatePassphrase(int words)
{
    // Must come before the draws: with zero words, the number's position would be drawn from an
    // empty range.
    if (words < 1)
        throw std::invalid_argument("generatePassphrase needs at least one word");
    QStringList parts;
    parts.reserve(words);
    for (int i = 0; i < words; ++i) {
        QString word = QString::fromLatin1(kWords[draw(std::size(kWords))]);
        word[0] = word[0].toUpper();
        parts.append(word);
    }
    // Drawn separately from the words, so the number's position says nothing about which words
    // were picked.
    const quint32 withNumber = draw(std::size_t(words));
    // draw(90) yields 0 to 89, so the number runs from 10 to 99 and always has two digits.
    parts[withNumber] += QString::number(10 + draw(90));
    return parts.join(QLatin1Char('-'));
}

} // namespace ombrel
