// A street grid around a fixed centre in EPSG:3857 with nodes at the junctions and about
// every 50 m, routes between neighbouring nodes, ducts, cables, terminations, inspections,
// photos, groups and permits, written as the project server's positional rows. Coordinates
// lie on a 1/64 m grid, so their decimal texts are exact and survive WKT both ways.
#include "sampleproject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace sampleproject {

namespace {

// splitmix64: the same stream on every platform and library.
class Rng
{
public:
    // Any seed works, zero included, because next() adds a constant before it mixes. The object is
    // nothing but its state: a copy remembers a place in the sequence, and assigning it back
    // repeats the draws from there.
    explicit Rng(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        // Unsigned arithmetic wraps by definition, so the sums and products below give the same
        // bits everywhere.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n has to be positive. The result lies in 0 to n - 1.
    int below(int n) { return int(next() % quint64(n)); }
    // Both ends are included, and exactly one number is drawn even when lo equals hi.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // The top 53 bits are scaled to a value from 0 up to but not including 1, so chance(0) never
    // holds and chance(1) always does. One number is drawn either way.
    bool chance(double p) { return double(next() >> 11) * (1.0 / 9007199254740992.0) < p; }

private:
    quint64 m_state;
};

constexpr qint64 kUnit = 64; // coordinate units per metre
constexpr qint64 kCentreX = 1389254 * kUnit;
constexpr qint64 kCentreY = 5145174 * kUnit;
// Grid points lie 3200 units apart. The shifts in buildGrid are at most 256 units, so neighbours
// never change places.
constexpr qint64 kStep = 50 * kUnit;

struct Pt
{
    qint64 x, y;
};

// The exact decimal text of units / 64.
QByteArray coord(qint64 units)
{
    const bool negative = units < 0;
    // The text is built from the magnitude, with the sign put in front, because division and
    // remainder of a negative number would each carry a sign.
    const quint64 a = negative ? quint64(-units) : quint64(units);
    QByteArray s = negative ? QByteArray("-") : QByteArray();
    s += QByteArray::number(a / kUnit);
    const quint64 fraction = a % kUnit;
    if (fraction) {
        // 1/64 is 0.015625, so the fraction counts in steps of 15625 millionths, padded to six
        // digits. 96 units leave 32 over, 500000 millionths, and give "1.5"; 65 units give
        // "1.015625", where the padding supplies the leading zero.
        QByteArray f = QByteArray::number(fraction * 15625).rightJustified(6, '0');
        // Ends before the text is empty, as the fraction is not zero here.
        while (f.endsWith('0'))
            f.chop(1);
        s += '.' + f;
    }
    return s;
}

QByteArray pointText(const Pt& p)
{
    return coord(p.x) + ' ' + coord(p.y);
}

// The exact decimal text of units / 1024: for as-built moves finer than the grid.
QByteArray fineCoord(qint64 units)
{
    const bool negative = units < 0;
    const quint64 a = negative ? quint64(-units) : quint64(units);
    QByteArray s = negative ? QByteArray("-") : QByteArray();
    s += QByteArray::number(a / 1024);
    const quint64 fraction = a % 1024;
    if (fraction) {
        // 1/1024 is 0.0009765625, so ten digits hold every fraction exactly. 1537 units leave 513
        // over and give "1.5009765625". Values on the 1/64 grid have to be multiplied by 16 before
        // they come here.
        QByteArray f = QByteArray::number(fraction * 9765625).rightJustified(10, '0');
        while (f.endsWith('0'))
            f.chop(1);
        s += '.' + f;
    }
    return s;
}

// Gives the parenthesised point list without a geometry name, so callers can put LINESTRING before
// it or nest several in a multi-geometry.
QByteArray lineText(const std::vector<Pt>& points)
{
    QByteArray s = "(";
    for (size_t i = 0; i < points.size(); ++i) {
        if (i)
            s += ", ";
        s += pointText(points[i]);
    }
    return s + ')';
}

// One JSON value of a row.
struct V
{
    enum Type { Null, Int, Str } type = Null;
    qint64 i = 0;
    QByteArray s;
};
V null() { return V(); }
V num(qint64 n)
{
    V v;
    v.type = V::Int;
    v.i = n;
    return v;
}
V str(const QByteArray& s)
{
    V v;
    v.type = V::Str;
    v.s = s;
    return v;
}

void writeValue(QByteArray& out, const V& v)
{
    switch (v.type) {
    case V::Null: out += "null"; break;
    case V::Int: out += QByteArray::number(v.i); break;
    case V::Str:
        out += '"';
        for (const char c : v.s) {
            if (c == '"' || c == '\\') {
                out += '\\';
                // The byte is compared as unsigned below, since a signed char above 127 would
                // count as less than 0x20 and be escaped.
                out += c;
            } else if (uchar(c) < 0x20) {
                out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            } else {
                out += c;
            }
        }
        out += '"';
        break;
    }
}

// What Writer makes up when a row gives no value: Txt and IntN are null now and then, Int never
// is, Date is a digit string or null, and Geo is null, so a geometry has to be given.
enum Kind { Txt, Int, IntN, Date, Geo };

// --- what a field crew reads: streets, notes, labels and names as they are in Italy.

struct Street
{
    const char* type;
    const char* name;
};

// East-west streets by grid row, north-south ones by grid column; both lists repeat.
const Street kRowStreets[] = {
    {"Via", "Roma"},          {"Via", "Giuseppe Garibaldi"}, {"Corso", "Vittorio Emanuele II"},
    {"Via", "Dante Alighieri"}, {"Via", "Camillo Cavour"},  {"Via", "XX Settembre"},
    {"Viale", "della Repubblica"}, {"Via", "Giacomo Matteotti"}, {"Via", "Alessandro Manzoni"},
    {"Via", "Aurelio Saffi"}, {"Via", "della Libertà"},      {"Via", "Nazario Sauro"},
};
// Both lists are indexed by half the grid row or column, because only even rows and columns carry
// streets.
const Street kColumnStreets[] = {
    {"Via", "Giuseppe Mazzini"}, {"Via", "Guglielmo Marconi"}, {"Via", "Giuseppe Verdi"},
    {"Via", "dei Mille"},        {"Via", "IV Novembre"},       {"Via", "Piave"},
    {"Via", "Trieste"},          {"Via", "Cesare Battisti"},   {"Via", "Leonardo da Vinci"},
    {"Via", "Galileo Galilei"},  {"Via", "Giovanni Pascoli"},  {"Piazza", "del Duomo"},
};

template<size_t N>
const Street& pick(const Street (&list)[N], int n)
{
    // The remainder repeats the list: with twelve streets, number 13 is the second one again.
    return list[size_t(n) % N];
}

QByteArray fullName(const Street& s)
{
    return QByteArray(s.type) + ' ' + s.name;
}

const char* const kNotes[] = {
    "Chiusino danneggiato, da sostituire",
    "Accesso dal cortile condominiale",
    "Tubo libero, verificato con la sonda",
    "Presenza di acqua nel pozzetto",
    "Attraversamento stradale all'incrocio",
    "Ripristino dell'asfalto da completare",
    "Scorta di cavo arrotolata nel pozzetto",
    "Sopralluogo con il tecnico del Comune",
    "Pozzetto coperto da auto in sosta",
    "Marciapiede in porfido, ripristino a regola d'arte",
    "Infrastruttura esistente riutilizzabile",
    "Tubo ostruito a metà tratta",
    "Chiavi presso l'amministratore del condominio",
    "Posa in minitrincea",
    "Segnaletica orizzontale da ripristinare",
    "Quota da verificare con il rilievo",
    "Cavo aereo su palificata esistente",
    "Lavori sospesi per il mercato settimanale",
    "Nessuna anomalia riscontrata",
    "Passaggio in cantina, accesso con il custode",
};

const char* const kCompanies[] = {"Rossi Scavi s.r.l.", "Impianti Bianchi s.p.a.", "Fibra Romagna s.r.l.",
                                  "Costruzioni Ferrari & C.", "Telereti Emilia s.r.l."};
const char* const kPeople[] = {"Marco Rossi", "Giulia Bianchi", "Luca Ferrari", "Francesca Esposito",
                               "Alessandro Romano", "Chiara Colombo", "Matteo Ricci", "Sara Marino"};
const char* const kBuildingKinds[] = {"Palazzina", "Villetta", "Condominio", "Capannone", "Negozio"};
const char* const kPermits[] = {"Occupazione suolo pubblico", "Manomissione suolo pubblico",
                                "Autorizzazione paesaggistica", "Nulla osta ANAS", "Attraversamento ferroviario"};
const char* const kStates[] = {"PROGETTATO", "IN COSTRUZIONE", "REALIZZATO", "IN ESERCIZIO"};
const char* const kAcceptance[] = {"Accettato", "Accettato con riserva", "Da verificare"};
const char* const kSuffixes[] = {"A", "B", "bis", ""};

// The same wrap-around as pick(), for plain texts.
template<size_t N>
QByteArray item(const char* const (&list)[N], int n)
{
    return QByteArray(list[size_t(n) % N]);
}

// Pads but never cuts: 7 in width 3 gives "007", and 1234 stays "1234".
QByteArray digits(int n, int width)
{
    return QByteArray::number(n).rightJustified(width, '0');
}

// A plausible value of a text column, from a number below 1000. Codes that point at other
// rows are left as they were: only the words change.
QByteArray plausibleText(const QByteArray& column, int n)
{
    // The column name alone decides, so equally named columns of different services get the same
    // kind of text. A new column with none of these names falls through to the last line.
    if (column == "notes")
        return item(kNotes, n);
    if (column == "indirizzo")
        return fullName(pick(kRowStreets, n)) + ' ' + QByteArray::number(n % 120 + 1);
    if (column == "civico")
        return QByteArray::number(n % 120 + 1);
    if (column == "esponente")
        return item(kSuffixes, n);
    if (column == "topo")
        return QByteArray(pick(kRowStreets, n).type).toUpper();
    if (column == "strada")
        return pick(kRowStreets, n).name;
    if (column == "etichetta" || column == "label")
        return "PZ " + digits(n, 3);
    if (column == "descr" || column == "descriptio")
        return "Autorizzazione n. " + QByteArray::number(n) + "/2024";
    if (column == "tipo_permesso")
        return item(kPermits, n);
    if (column == "ebw_stato")
        return item(kStates, n);
    if (column == "acceptan_1")
        return item(kAcceptance, n);
    if (column == "installer" || column == "denom")
        return item(kCompanies, n);
    if (column == "account_co" || column == "nome")
        return item(kPeople, n);
    if (column == "ebw_strutt")
        return item(kBuildingKinds, n);
    if (column == "telefono")
        return "0543 " + digits(n * 617 % 1000000, 6);
    if (column == "email")
        return "cantiere" + QByteArray::number(n) + "@example.it";
    if (column == "peso")
        return QByteArray::number(n % 40 + 5) + " kg";
    // The day stops at 28, so it exists in any month. For n = 40 the parts are 13, 5 and 2023,
    // which gives "13/05/2023".
    if (column == "dt_insta" || column == "dt_acc" || column == "installed")
        return digits(n % 28 + 1, 2) + '/' + digits(n % 12 + 1, 2) + '/' + QByteArray::number(2022 + n % 3);
    if (column == "ebw_serial" || column == "serial_num")
        return "SN" + digits(n * 7919 % 1000000, 6);
    // The products fit an int because n is below 1000: 999 * 104729 is 104624271. A larger range
    // of n would need a wider type.
    if (column == "barcode_nu")
        return "8033" + digits(n * 104729 % 1000000000, 9);
    if (column == "ebw_matric")
        return "MT" + digits(n, 4);
    if (column == "ebw_log_na")
        return "ROE-" + digits(n, 3);
    if (column == "idmarvesta")
        return "MV" + digits(n, 5);
    if (column == "ebw_utenti")
        return QByteArray::number(n % 24 + 1);
    if (column == "shp_id" || column == "gid")
        return QByteArray::number(n + 1);
    if (column == "client_path")
        return "C:/documenti/allegato_" + QByteArray::number(n) + ".pdf";
    if (column == "f_ext")
        return "pdf";
    if (column == "titolo")
        return "Zona " + QByteArray::number(n % 20 + 1);
    // Names not listed get the column name and the number, for example "code_rete 417". Callers
    // give the linking codes themselves, so such a text shows up only where they leave a column
    // out.
    return column + ' ' + QByteArray::number(n);
}

// FNV-1a: a per-service seed that is the same on every platform.
quint64 nameHash(const char* name)
{
    quint64 h = 0xcbf29ce484222325ULL;
    for (; *name; ++name)
        h = (h ^ uchar(*name)) * 0x100000001b3ULL;
    return h;
}

// A column is left out of rows laid out below fromLayout; 0 keeps it in all of them. The rows
// behind it then move up by one position.
struct Col
{
    const char* name;
    Kind kind;
    int fromLayout = 0;
};

// The order of cols is the order of the values in a row, so inserting a column moves those behind
// it for anyone reading by position. orig marks the services that get an as-built copy in format
// 0. Unless sourceAlwaysAt2 is set, layouts below 100 put two filler values before the source.
struct Svc
{
    const char* service;
    const char* table;
    bool orig;
    std::vector<Col> cols;
    bool sourceAlwaysAt2 = false;
    bool fillsOldPositions = false; // below 104: positions 11 and 13 hold values the reader skips
};

using Set = std::vector<std::pair<const char*, V>>;

// Collects the rows of one download service.
class Writer
{
public:
    // The rows gather here and the reply is appended only by the destructor. Generator therefore
    // gives most Writers a block of their own: the end of the block places the reply in the list
    // before the next service starts.
    Writer(const Svc& svc, const Options& options, Rng& rng, std::vector<Reply>& out)
        : m_svc(svc), m_options(options), m_rng(rng), m_out(out)
    {
        // A negative layout lays rows out like the oldest one, while the destructor still passes
        // the original value to wrap(), which then omits the version.
        m_layout = options.layout < 0 ? 0 : options.layout;
        // An empty selection means all services.
        m_write = options.only.isEmpty() || options.only.contains(QLatin1String(svc.service));
        m_original = svc.orig && options.format == 0;
    }
    // Appends the reply even when the service was not selected or got no row: it then still names
    // the service, its columns and the row count, with an empty json. The list passed in has to
    // outlive the Writer.
    ~Writer()
    {
        Reply r;
        r.service = QLatin1String(m_svc.service);
        r.table = QLatin1String(m_svc.table);
        for (const Col& c : m_svc.cols)
            r.columns << QLatin1String(c.name);
        r.rows = m_rows;
        r.unsent = m_unsent;
        // Tells what the service supports, not what was written: origJson is filled only in format
        // 0.
        r.original = m_svc.orig;
        if (m_write)
            r.json = wrap(m_body, m_options.layout);
        if (m_write && m_original)
            r.origJson = wrap(m_origBody, m_options.layout);
        m_out.push_back(std::move(r));
    }

    static QByteArray wrap(const QByteArray& body, int layout)
    {
        // The body is the comma-separated rows. One row at layout 104 gives
        // {"data":[[...]],"srv":104}; a negative layout leaves the srv member out. PlainWriter
        // shares this form.
        QByteArray json = "{\"data\":[" + body + ']';
        if (layout >= 0)
            json += ",\"srv\":" + QByteArray::number(layout);
        return json + '}';
    }

    // One row: the code, then every column from `set` or a made-up value of its kind. The
    // as-built copy takes `asBuilt` over it ("code" replaces the code) when given, else a
    // seeded tenth of its rows differ in one value or in the code.
    void add(const QByteArray& code, const Set& set, const Set* asBuilt = nullptr)
    {
        // Random values are drawn whether or not the service is written: the other
        // services' rows stay the same.
        V id;
        V source;
        // With a share of 0 nothing is drawn, so any positive share shifts the sequence and
        // changes the made-up values that follow. Unsent rows have id 0 and a source of 1 to 3 and
        // use up no number, so the sent rows stay numbered without gaps.
        if (m_options.unsentShare > 0 && m_rng.chance(m_options.unsentShare)) {
            id = num(0);
            source = num(m_rng.between(1, 3));
            ++m_unsent;
        } else {
            id = num(++m_nextId);
            source = num(0);
        }
        std::vector<V> values;
        values.reserve(m_svc.cols.size());
        for (const Col& c : m_svc.cols) {
            const V* given = nullptr;
            // The last entry of a name wins, and names the service has no column for are passed
            // over. writeRouteInfrastructure relies on this: it gives "scheda" to both of its
            // services, and only one of them has the column.
            for (const auto& s : set) {
                if (std::strcmp(s.first, c.name) == 0)
                    given = &s.second;
            }
            // Drawn even when the value is given and thrown away. This way a caller can start or
            // stop giving a column without changing the random values of later columns and
            // services.
            V made = madeUp(c);
            values.push_back(given ? *given : made);
        }
        // Counted before the selection is looked at, so an unselected service still reports its
        // rows.
        ++m_rows;
        if (!m_write)
            return;
        // The live row goes out first, because the step below changes values in place for the
        // as-built copy.
        writeRow(m_body, id, code, source, values);
        if (!m_original)
            return;
        QByteArray origCode = code;
        // A null pointer and an empty set differ: null lets asBuiltChange alter the row at random,
        // an empty set copies it unchanged.
        if (asBuilt) {
            for (const auto& s : *asBuilt) {
                if (std::strcmp(s.first, "code") == 0)
                    origCode = s.second.s;
                for (size_t i = 0; i < values.size(); ++i) {
                    if (std::strcmp(s.first, m_svc.cols[i].name) == 0)
                        values[i] = s.second;
                }
            }
        } else {
            asBuiltChange(origCode, values);
        }
        // The copy keeps the id and source of the live row, even when its code differs.
        writeRow(m_origBody, id, origCode, source, values);
    }

private:
    void writeRow(QByteArray& body, const V& id, const QByteArray& code, const V& source, const std::vector<V>& values)
    {
        if (!body.isEmpty())
            body += ',';
        body += '[';
        int position = 0;
        // Counts the values written so far. The count places the commas and also tells the loop
        // below which position comes next.
        auto put = [&](const V& v) {
            if (position++)
                body += ',';
            writeValue(body, v);
        };
        put(id);
        put(str(code));
        // At layout 99 a row starts id, code, "-", "-", source and its first column stands at 5;
        // at layout 104 the source is at 2 and the first column at 3.
        if (!m_svc.sourceAlwaysAt2 && m_layout < 100) {
            put(str("-"));
            put(str("-"));
        }
        put(source);
        for (size_t i = 0; i < values.size(); ++i) {
            if (m_layout < m_svc.cols[i].fromLayout)
                continue;
            // Below 104 a filler takes positions 11 and 13 and pushes the columns back: the eighth
            // column is at 10, the ninth at 12 and the tenth at 14. The check sits before each
            // value, as one may move the next onto a filler position.
            while (m_svc.fillsOldPositions && m_layout < 104 && (position == 11 || position == 13))
                put(num(-1));
            put(values[i]);
        }
        body += ']';
    }

    // A tenth of the rows: the code on one side only (one in four), else one attribute.
    void asBuiltChange(QByteArray& code, std::vector<V>& values)
    {
        // Draws from the Writer's own stream, never from the shared one, so live rows do not
        // depend on whether a copy is made.
        if (!m_asBuilt.chance(0.1))
            return;
        if (m_asBuilt.below(4) == 0) {
            code += "_AB";
            return;
        }
        // Collects the columns that may differ: whole numbers that are never null and plain texts.
        // Notes, dates, geometries and codes of other rows are left out, so a changed copy still
        // links to the same rows.
        std::vector<size_t> attributes;
        for (size_t i = 0; i < values.size(); ++i) {
            const QByteArray name(m_svc.cols[i].name);
            if ((m_svc.cols[i].kind == Int && name != "fk_tipo_progettazione" && name != "occupation"
                 && name != "notes_on_map")
                || (m_svc.cols[i].kind == Txt && name != "notes" && !name.startsWith("code_")))
                attributes.push_back(i);
        }
        if (attributes.empty())
            return;
        const size_t at = attributes[size_t(m_asBuilt.below(int(attributes.size())))];
        V& v = values[at];
        // A text gets a suffix and a number grows by one, so the copy is sure to differ. A null
        // becomes a value of the column's kind.
        if (v.type == V::Str)
            v.s += " (as built)";
        else if (v.type == V::Int)
            v.i += 1;
        else
            v = m_svc.cols[at].kind == Txt ? str("as built") : num(1);
    }

private:
    V madeUp(const Col& c)
    {
        const QByteArray name(c.name);
        switch (c.kind) {
        case Txt:
            // A null costs one draw and a text two. The values of later columns thus depend on the
            // outcome, which is repeatable because the seed is.
            if (m_rng.chance(0.1))
                return null();
            return str(plausibleText(name, m_rng.below(1000)));
        case Int:
            // Columns starting with fk_ get 1 to 5, those with fl_ get 0 or 1, and other numbers 0
            // to 99.
            if (name.startsWith("fk_"))
                return num(m_rng.between(1, 5));
            if (name.startsWith("fl_"))
                return num(m_rng.below(2));
            return num(m_rng.below(100));
        case IntN: return m_rng.chance(0.1) ? null() : num(m_rng.below(100000));
        case Date: {
            // One date in five is null; the others are fourteen digits from the year down to the
            // second, with the day kept to 28 so that it exists in any month.
            if (m_rng.chance(0.2))
                return null();
            char text[64];
            std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", 2023 + m_rng.below(3), m_rng.between(1, 12),
                          m_rng.between(1, 28), m_rng.below(24), m_rng.below(60), m_rng.below(60));
            return str(text);
        }
        // Shapes are never invented: a row whose caller gives no geometry has null there.
        case Geo: return null();
        }
        return null();
    }

    // The service and the options have to be declared before m_asBuilt, whose initializer reads
    // both. They and the two members below are references, so a Writer must not outlive what it
    // was given.
    const Svc& m_svc;
    const Options& m_options;
    Rng& m_rng;
    std::vector<Reply>& m_out;
    int m_layout = 104;
    bool m_write = true;
    QByteArray m_body;
    int m_rows = 0;
    int m_unsent = 0;
    qint64 m_nextId = 0;
    bool m_original = false;
    QByteArray m_origBody;
    // Its own stream, so the live rows are the same with or without the as-built copy.
    Rng m_asBuilt{m_options.seed ^ nameHash(m_svc.service) ^ 0xA5B17ULL};
};

// --- the services, as the server lays out their rows (from layout 104 on)

const Svc kNodiPt{"getNodiPt", "nodi_pt", true,
                  {{"notes", Txt}, {"notes_on_map", Int}, {"geom", Geo}, {"indirizzo", Txt}, {"civico", Txt}}};
// Columns are found by name in add(), madeUp() and plausibleText(), so renaming one changes the
// values made up for it and detaches the value a caller gives under the old name.
const Svc kNodiInf{"getNodiInf", "nodi_inf", true,
                   {{"notes", Txt},         {"code_node", Txt},      {"etichetta", Txt},     {"fk_proprietario", Int},
                    {"fk_categoria_nodo", Int}, {"fk_tipoposa", Int}, {"fk_tipochiusino", Int}, {"fk_materiale", Int},
                    {"fk_sedeposa", Int},   {"fk_superficieposa", Int}, {"fk_lato", Int},    {"profondita_cm", Int},
                    {"dist_centro_cm", Int}, {"fk_logochiusino", Int}, {"fk_diritto", Int},  {"fk_stato", Int},
                    {"fk_fondo", Int},      {"fk_tipo_progettazione", Int}, {"fk_vendibilita", Int}, {"ui_res", Int},
                    {"ui_add", Int},        {"ui_bus", Int},         {"ui_com", Int},        {"aperto", Int},
                    {"ostruzione", Int},    {"fk_edificio_pos", Int}, {"fk_posa_nodo", Int}}};
// The flag after the columns keeps the source at position 2 in old layouts too, without the two
// fillers.
const Svc kNodiInfAb{"getNodiInfAb", "nodi_inf_ab", true,
                     {{"notes", Txt},         {"code_node", Txt},      {"scheda", Int},         {"label", Txt},
                      {"ebw_totale", Int},    {"ebw_stato", Txt},      {"fk_building_type", Int}, {"fk_propri", Int},
                      {"shp_id", Txt},        {"ebw_flag_p", Int},     {"ebw_serial", Txt},     {"fk_ebw_produt", Int},
                      {"fk_spec_id", Int},    {"ebw_matric", Txt},     {"fk_avanza", Int},      {"fk_cantiere", Int},
                      {"fk_posa_nodo", Int},  {"fk_edificio_pos", Int}, {"fk_ripristino", Int}, {"ripristino_cm", Int},
                      {"ripristino_lun_cm", Int}, {"ripristino_acc", Int}, {"fl_riempimento", Int}, {"fk_man_bh", Int},
                      {"fk_vendibilita", Int}, {"ui_res", Int},        {"ui_add", Int},         {"ui_bus", Int},
                      {"ui_com", Int},        {"aperto", Int},         {"ostruzione", Int}},
                     true};
const Svc kNodiRete{"getNodiRete", "nodi_rete", true,
                    {{"notes", Txt}, {"code_node", Txt}, {"etichetta", Txt}, {"fk_proprietario", Int},
                     {"fk_funzione", Int}, {"scorta", Int}, {"fk_stato", Int}, {"parent_code", Txt}, {"fk_fondo", Int},
                     {"fk_tipo_progettazione", Int}}};
const Svc kNodiReteAb{"getNodiReteAb", "nodi_rete_ab", true,
                      {{"notes", Txt},        {"code_node", Txt},    {"peso", Txt},          {"barcode_nu", Txt},
                       {"idmarvesta", Txt},   {"installer", Txt},    {"gid", Txt},           {"dt_insta", Txt},
                       {"serial_num", Txt},   {"account_co", Txt},   {"descriptio", Txt},    {"dt_acc", Txt},
                       {"acceptan_1", Txt},   {"numero", Int},       {"numero_por", Int},    {"altezza", Int},
                       {"profondita", Int},   {"larghezza", Int},    {"fk_tipo_apparato", Int}, {"fk_bay", Int},
                       {"fk_tipo_posa", Int}, {"pta_enel", Int},     {"ebw_log_na", Txt},    {"ebw_utenti", Txt},
                       {"ebw_strutt", Txt},   {"installed", Txt},    {"shp_id", Txt},        {"scheda", Int},
                       {"fk_splice_method", Int}, {"fk_splice_type", Int}, {"fk_spec_id_splice", Int}, {"ftth_1", Int},
                       {"ftth_2", Int},       {"ftth_3", Int},       {"ftth_4", Int},        {"cabine_1", Int},
                       {"cabine_2", Int},     {"cabine_3", Int},     {"cabine_4", Int},      {"man_1", Int},
                       {"man_2", Int},        {"man_3", Int},        {"man_4", Int},         {"fk_man_bh", Int}}};
const Svc kNodiItems{"getNodiItems", "nodi_items", true,
                     {{"notes", Txt}, {"code_node", Txt}, {"fk_nodo_item", Int}, {"num_items", Int}}};
const Svc kNodiSheath{"getNodiSheath", "nodi_sheath", true,
                      {{"notes", Txt}, {"code_node", Txt}, {"code_rete", Txt}, {"code_sheath", Txt}, {"scorta_cm", Int},
                       {"salita_cm", Int}, {"fk_scorta_tipo", Int}, {"fk_scorta_posa", Int}}};
// The import folder reads geom at position 5 and lunghezza_cm at 6 of these rows, so neither may
// move without a change there. The length is of the kind that may be null.
const Svc kTratteLn{"getTratteLn", "tratte_ln", true,
                    {{"notes", Txt}, {"notes_on_map", Int}, {"geom", Geo}, {"lunghezza_cm", IntN}}};
const Svc kTratteInf{"getTratteInf", "tratte_inf", true,
                     {{"notes", Txt},          {"code_tratta", Txt},    {"fk_proprietario", Int}, {"fk_diritto", Int},
                      {"fk_categoria_inf", Int}, {"fk_tipologia", Int}, {"fk_segnalazione", Int}, {"fk_lato", Int},
                      {"fk_sedeposa", Int},    {"fk_superficieposa", Int}, {"profondita_cm", Int}, {"dist_centro_cm", Int},
                      {"fk_stato", Int},       {"fk_materiale", Int},   {"data_messa_esercizio", Date}, {"fk_fondo", Int},
                      {"num_tratti", Int},     {"lun_tratto_cm", Int},  {"ripristino_cm", Int},
                      {"fk_tipo_progettazione", Int}, {"sondata", Int}, {"utilizzabile", Int}, {"rl_num_cavi", Int},
                      {"rl_num_tubi", Int},    {"is_delivery", Int}}};
// Both flags are set: the source stays at position 2, and below layout 104 fillers stand at
// positions 11 and 13.
const Svc kTratteInfAb{"getTratteInfAb", "tratte_inf_ab", true,
                       {{"notes", Txt},          {"code_tratta", Txt},   {"scheda", Int},        {"lun_tratto_cm", Int},
                        {"fk_ripristino", Int},  {"fk_propri", Int},     {"fk_core_mater", Int}, {"fk_surface_mater", Int},
                        {"fk_ebw_tipo_p", Int},  {"core_mat_1", Int},    {"larghezza", Int},     {"shp_id", Txt},
                        {"fk_guy_type", Int},    {"ripristino_cm", Int}, {"fk_avanza", Int},     {"fk_cantiere", Int},
                        {"ripristino_lun_cm", Int}, {"ripristino_acc", Int}, {"ebw_flag_o", Int}, {"flag_mt", Int},
                        {"fk_man_bh", Int},      {"sondata", Int},       {"utilizzabile", Int},  {"rl_num_cavi", Int},
                        {"rl_num_tubi", Int},    {"is_delivery", Int}},
                       true,
                       true};
const Svc kTubiInTratte{"getTubiInTratte", "tubi_in_tratte", true,
                        {{"notes", Txt}, {"code_tratta_inf", Txt}, {"code_tubo", Txt}, {"code_sotto_tubo", Txt},
                         {"fk_tipo_progettazione", Int}}};
const Svc kTratteTubi{"getTratteTubi", "tratte_tubi", true,
                      {{"notes", Txt}, {"fk_fondo", Int}, {"fk_proprietario", Int}, {"fk_diritto", Int},
                       {"id_tubo", Int}, {"fk_stato", Int}, {"fk_materiale", Int}, {"fk_tipo_progettazione", Int},
                       {"occupation", Int}}};
const Svc kTratteTubiAb{"getTratteTubiAb", "tratte_tubi_ab", true,
                        {{"notes", Txt}, {"code_tratta", Txt}, {"fk_spec_tubo", Int}, {"num_tubi", Int}, {"len_cm", Int},
                         {"fk_man_bh", Int}, {"occupation", Int}}};
const Svc kTratteCavo{"getTratteCavo", "tratte_cavo", true,
                      {{"notes", Txt}, {"code_tubo", Txt}, {"code_collcavo", Txt}, {"fk_stato", Int},
                       {"fk_tipo_progettazione", Int}}};
const Svc kTratteSheath{"getTratteSheath", "tratte_sheath", true,
                        {{"notes", Txt}, {"code_tratta", Txt}, {"code_sheath", Txt}, {"fk_sheath_posato", Int}}};
const Svc kCollCavo{"getCollCavo", "collcavo", true,
                    {{"notes", Txt}, {"fk_fondo", Int}, {"fk_proprietario", Int}, {"id_cavo", Int}, {"priorita", Int},
                     {"node_start", Txt}, {"node_end", Txt}}};
const Svc kSheath{"getSheath", "sheath", true,
                  {{"notes", Txt}, {"geom", Geo}, {"fk_sheath_id", Int}, {"shp_id", Txt}, {"label", Txt},
                   {"lun_cavo", Int}, {"posato", Int}, {"fk_man_bh", Int}}};
// All three geometries are given by writeNetworkMrv: the line from node to house, the house point
// and the access point.
const Svc kTerminazione{"getTerminazione", "terminazione", true,
                        {{"notes", Txt}, {"code_rete", Txt}, {"code_building", Txt}, {"distanza_acc_cm", Int},
                         {"num_ui", Int}, {"geom", Geo}, {"geom_civico", Geo}, {"geom_acc", Geo}, {"idcivico", Txt},
                         {"fk_tipo_progettazione", Int}}};
const Svc kRoeCivici{"getRoeCivici", "roe_civici", true,
                     {{"notes", Txt}, {"etichetta_node", Txt}, {"topo", Txt}, {"strada", Txt}, {"civico", Txt},
                      {"num_ui_res", Int}, {"num_ui_bus", Int}, {"esponente", Txt}}};
// code_rete exists only from layout 100 on. As the last column it can be left out without moving
// another.
const Svc kTerminazioneDrop{"getTerminazioneDrop", "terminazione_drop", false,
                            {{"notes", Txt}, {"code_building", Txt}, {"nome", Txt}, {"fk_sheath_id", Int},
                             {"fk_impianto", Int}, {"code_rete", Txt, 100}}};
const Svc kTerminazioneNodi{"getTerminazioneNodi", "terminazione_nodi", false,
                            {{"notes", Txt}, {"code_drop", Txt}, {"code_node", Txt}, {"code_sheath", Txt},
                             {"code_rete", Txt}, {"fk_term_tipo_nodo", Int}, {"orderid", Int}}};
const Svc kZaruruzaNodi{"getZaruruzaNodi", "zaruruza_nodi", false,
                        {{"notes", Txt}, {"fl_zaruruza", Int}, {"fl_da_coll", Int}, {"fl_anomalia", Int}}};
const Svc kZaruruzaTratte{"getZaruruzaTratte", "zaruruza_tratte", false,
                          {{"notes", Txt}, {"fl_zaruruza", Int}, {"fl_da_coll", Int}, {"fl_anomalia", Int}}};
// gr_type appears from layout 101 on; at older layouts a row ends with the title.
const Svc kGrMaster{"getGrMaster", "ntt_gr_master", false, {{"titolo", Txt}, {"gr_type", Int, 101}}};
const Svc kGrTratte{"getGrTratte", "ntt_gr_tratte", false, {{"code_gr_master", Txt}, {"code_ntt", Txt}}};
const Svc kGrNodi{"getGrNodi", "ntt_gr_nodi", false, {{"code_gr_master", Txt}, {"code_ntt", Txt}}};
const Svc kGrPermesso{"getGrPermesso", "ntt_gr_permesso", false,
                      {{"notes", Txt}, {"code_gr_master", Txt}, {"tipo_permesso", Txt}, {"fk_doc_ente", Int},
                       {"fl_nulla_osta", Int}, {"fl_vincolo", Int}, {"fl_sil_ass", Int}, {"dt_richiesta", Date},
                       {"dt_ricevuta", Date}, {"fl_necessari", Int}, {"fl_ottenuto", Int}}};
const Svc kDocStorage{"getDocStorage", "doc_storage", false,
                      {{"descr", Txt}, {"dt_doc", Date}, {"dt_scad", Date}, {"fk_doc_ente", Int}, {"bin_uploaded", Int},
                       {"client_path", Txt}, {"f_ext", Txt}}};
const Svc kGrDoc{"getGrDoc", "ntt_gr_doc", false,
                 {{"code_gr_permesso", Txt}, {"code_doc_storage", Txt}, {"orderid", Int}}};
const Svc kAnagrafica{"getAnagrafica", "anagrafica", false,
                      {{"denom", Txt}, {"email", Txt}, {"telefono", Txt}, {"indirizzo", Txt}, {"notes", Txt}}};
const Svc kAnagraficaNodi{"getAnagraficaNodi", "anagrafica_nodi", false,
                          {{"code_anagrafica", Txt}, {"code_ntt", Txt}, {"notes", Txt}}};

// The position is in units of 1/64 m. The code is what rows of other services name, while inside
// the generator a node is known by its index in m_nodes.
struct Node
{
    Pt p;
    QByteArray code;
};

// a and b are indexes into m_nodes, with a the western or southern end. The line always has three
// vertices, and many places take line[1] as its middle.
struct Route
{
    int a, b;
    QByteArray code;
    std::vector<Pt> line;
    qint64 lengthCm;
};

// Rows outside the replace-by-code pattern: layers, photos, variant objects.
class PlainWriter
{
public:
    // Unlike Writer it takes a row as it stands, with id and source in place: no layout changes
    // the positions, nothing is made up and no as-built copy is kept.
    PlainWriter(const char* service, const char* table, const Options& options, std::vector<Reply>& out)
        : m_service(service), m_table(table), m_options(options), m_out(out)
    {
        m_write = options.only.isEmpty() || options.only.contains(QLatin1String(service));
    }
    // The reply is appended here, as in Writer, and gets no column names.
    ~PlainWriter()
    {
        Reply r;
        r.service = QLatin1String(m_service);
        r.table = QLatin1String(m_table);
        r.rows = m_rows;
        if (m_write)
            r.json = Writer::wrap(m_body, m_options.layout);
        m_out.push_back(std::move(r));
    }
    void add(const std::vector<V>& row)
    {
        // The caller has built the row by now, so random numbers used in it are drawn for an
        // unselected service as well.
        ++m_rows;
        if (!m_write)
            return;
        if (!m_body.isEmpty())
            m_body += ',';
        m_body += '[';
        for (size_t i = 0; i < row.size(); ++i) {
            if (i)
                m_body += ',';
            writeValue(m_body, row[i]);
        }
        m_body += ']';
    }

private:
    const char* m_service;
    const char* m_table;
    const Options& m_options;
    std::vector<Reply>& m_out;
    bool m_write = true;
    QByteArray m_body;
    int m_rows = 0;
};

class Generator
{
public:
    // One object serves a single call of run() or streets(), since the build steps append to
    // members and a second pass would add the routes again. The options are held by reference and
    // must outlive it. Each random stream mixes the seed with a constant of its own, so they do
    // not run in step.
    explicit Generator(const Options& options)
        : m_options(options), m_rng(options.seed ^ 0x5EEDC0DEULL), m_seedText("SP" + QByteArray::number(options.seed))
    {
    }

    Project run()
    {
        Project project;
        project.options = m_options;
        // Nodes come before routes, as routes look their neighbours up in the grid. Both come
        // before the services, which only read them.
        buildGrid();
        buildRoutes();
        std::vector<Reply>& out = project.replies;
        // The order of these calls is part of the result. Most services draw from the shared
        // stream, so moving or adding one changes the made-up values of those after it.
        // writeLayers also needs the house numbers that both network steps build, so it may not
        // move ahead of them.
        writeNodes(out);
        writeRoutes(out);
        if (m_options.format == 0)
            writeNetworkMrv(out);
        else
            writeNetworkVm(out);
        writeInspections(out);
        writeGroups(out);
        writeRegistry(out);
        writeLayers(out);
        writeBackgroundLayers(out);
        writePhotos(out, "getAttachments-node_photos", "node_photos", true);
        writePhotos(out, "getAttachments-segment_photos", "segment_photos", false);
        return project;
    }

    StreetMap streets()
    {
        // The same two steps as in run(), drawing the same numbers from a fresh object, so the map
        // shows the nodes and routes of the project made from equal options.
        buildGrid();
        buildRoutes();
        const auto metres = [](const Pt& p) { return QPointF(double(p.x) / kUnit, double(p.y) / kUnit); };
        // Starts at the first route's first point and adds the middle and end of every route. It
        // expects at least one route, each beginning where the one before ended.
        const auto along = [&](const std::vector<int>& routes) {
            std::vector<QPointF> line{metres(m_routes[size_t(routes.front())].line.front())};
            for (const int r : routes) {
                line.push_back(metres(m_routes[size_t(r)].line[1]));
                line.push_back(metres(m_routes[size_t(r)].line.back()));
            }
            return line;
        };
        StreetMap map;
        map.origin = metres({kCentreX, kCentreY});
        // Streets run along every second grid line, so parallel ones are 2 * 3200 / 64 = 100 m
        // apart.
        map.spacing = 2.0 * kStep / kUnit;
        for (const auto& [row, routes] : m_streetRoutes)
            map.streets.push_back({QString::fromUtf8(fullName(pick(kRowStreets, row / 2))), along(routes)});
        // North-south routes run from each node to the next one up its column.
        std::map<int, std::vector<int>> columns;
        for (size_t k = 0; k < m_routes.size(); ++k) {
            // Equal columns at both ends mark a north-south route. Routes were numbered row by
            // row, so those of a column come in order from south to north.
            const auto a = m_cell[size_t(m_routes[k].a)];
            if (a.first == m_cell[size_t(m_routes[k].b)].first)
                columns[a.first].push_back(int(k));
        }
        for (const auto& [column, routes] : columns)
            map.streets.push_back({QString::fromUtf8(fullName(pick(kColumnStreets, column / 2))), along(routes)});
        // These are the first draws from the background stream, as they are in run(), so the
        // outlines equal those of the plan layer.
        for (const auto& [lo, hi] : planBuildings())
            map.buildings.push_back(QRectF(metres({lo.x, hi.y}), metres({hi.x, lo.y})).normalized());
        return map;
    }

private:
    // Seed 1 and prefix N give "SP1_N12" for node 12. Prefixes repeat between services, B for
    // example names both route records and network items, so a code is unique only within its
    // service.
    QByteArray code(const char* prefix, qint64 n) const { return m_seedText + '_' + prefix + QByteArray::number(n); }

    // The street a grid point lies on: its row's on even rows, else its column's.
    static const Street& streetAt(const std::pair<int, int>& cell)
    {
        // At a crossing both streets would fit, and the row's wins.
        return cell.second % 2 == 0 ? pick(kRowStreets, cell.second / 2) : pick(kColumnStreets, cell.first / 2);
    }
    const Street& streetOfRoute(const Route& r) const
    {
        // Both ends are compared, because a single one can be a crossing and would always name the
        // east-west street.
        const auto a = m_cell[size_t(r.a)];
        const auto b = m_cell[size_t(r.b)];
        return a.second == b.second ? pick(kRowStreets, a.second / 2) : pick(kColumnStreets, a.first / 2);
    }

    void buildGrid()
    {
        // At least one node is made, whatever is asked for. For 50 nodes the width is the square
        // root of 66.7 rounded up, 9 grid columns.
        const int n = qMax(1, m_options.nodes);
        // Three of every four grid points lie on a street.
        m_width = qMax(2, int(std::ceil(std::sqrt(n * 4.0 / 3.0))));
        // One shift per column moves all nodes on its street by the same amount, up to 4 m, so the
        // street stays straight. The row shift below does the same for the other direction.
        std::vector<qint64> columnShift(size_t(m_width), 0);
        for (qint64& s : columnShift)
            s = m_rng.between(-256, 256);
        // Even rows hold a node at each column, odd rows only at even columns. With a width of 9
        // that is 14 nodes per pair of rows: 50 nodes fill six rows with 42 and put the last 8
        // into the seventh, which stays incomplete.
        for (int j = 0; int(m_nodes.size()) < n; ++j) {
            const qint64 rowShift = m_rng.between(-256, 256);
            for (int i = 0; i < m_width && int(m_nodes.size()) < n; ++i) {
                if (i % 2 && j % 2)
                    continue; // inside a block
                // A node between two crossings slides up to 2 m along its street. It is drawn for
                // crossings too, where both coordinates take the street shifts and this value goes
                // unused.
                const qint64 along = m_rng.between(-128, 128);
                Pt p{kCentreX + i * kStep, kCentreY + j * kStep};
                p.x += (i % 2 == 0) ? columnShift[size_t(i)] : along;
                p.y += (j % 2 == 0) ? rowShift : along;
                // The size before the push is the new node's index. m_nodes and m_cell have to
                // grow together, because the same index is used for both.
                m_index[qint64(j) * m_width + i] = int(m_nodes.size());
                m_nodes.push_back({p, code("N", qint64(m_nodes.size()) + 1)});
                m_cell.push_back({i, j});
            }
        }
    }

    int nodeAt(int i, int j) const
    {
        // Past the east edge lies nothing: the index would name the next row's first node.
        if (i < 0 || i >= m_width)
            return -1;
        // A point inside a block or beyond the last node is not in the map and gives -1.
        const auto it = m_index.find(qint64(j) * m_width + i);
        return it == m_index.end() ? -1 : it->second;
    }

    void buildRoutes()
    {
        // Looking only east and north finds each pair of neighbours once, from its western or
        // southern end.
        for (size_t k = 0; k < m_nodes.size(); ++k) {
            const auto [i, j] = m_cell[k];
            // East-west streets lie on even rows and north-south ones on even columns, so only a
            // crossing can start two routes; the eastern one gets the lower number.
            const int right = (j % 2 == 0) ? nodeAt(i + 1, j) : -1;
            const int up = (i % 2 == 0) ? nodeAt(i, j + 1) : -1;
            for (const int other : {right, up}) {
                if (other < 0)
                    continue;
                Route r;
                r.a = int(k);
                r.b = other;
                r.code = code("S", qint64(m_routes.size()) + 1);
                const Pt a = m_nodes[k].p;
                const Pt b = m_nodes[size_t(other)].p;
                // The middle vertex adds no bend but gives the others a point to work with:
                // as-built reshaping, house numbers, patches and photos. The halves are whole
                // units, so it stays on the grid, at most 1/128 m off the true middle in each
                // coordinate.
                r.line = {a, Pt{(a.x + b.x) / 2, (a.y + b.y) / 2}, b};
                double length = 0;
                for (size_t v = 1; v < r.line.size(); ++v)
                    length += std::hypot(double(r.line[v].x - r.line[v - 1].x), double(r.line[v].y - r.line[v - 1].y));
                // From units to centimetres: 3200 units times 100 / 64 are 5000 cm.
                r.lengthCm = qRound64(length * 100.0 / kUnit);
                // Nodes are visited west to east, so the routes of a street are stored in walking
                // order, each starting where the last one ended. The sheaths and street lines need
                // that. A row enters the map only with its first route, so no list in it is empty.
                if (j % 2 == 0 && other == right)
                    m_streetRoutes[j].push_back(int(m_routes.size()));
                m_routes.push_back(std::move(r));
            }
        }
    }

    // As built, a tenth of the nodes moved (a third of them by less than a millimetre) or
    // known by another code.
    void writeNodes(std::vector<Reply>& out)
    {
        Writer w(kNodiPt, m_options, m_rng, out);
        for (size_t k = 0; k < m_nodes.size(); ++k) {
            const Node& n = m_nodes[k];
            Set asBuilt;
            if (m_asBuilt.chance(0.1)) {
                switch (m_asBuilt.below(3)) {
                case 0: // 1/1024 m: the same place for the comparison
                    // Times 16 turns 1/64 m into 1/1024 m, and the added unit moves the point east
                    // by just under a millimetre.
                    asBuilt = {{"geom", str("POINT (" + fineCoord(n.p.x * 16 + 1) + ' ' + coord(n.p.y) + ')')}};
                    break;
                case 1:
                    // A clear move: 1 to 20 m east and 0 to 5 m south.
                    asBuilt = {{"geom", str("POINT (" + pointText({n.p.x + m_asBuilt.between(1, 20) * kUnit,
                                                                   n.p.y - m_asBuilt.between(0, 5) * kUnit})
                                            + ')')}};
                    break;
                default: asBuilt = {{"code", str(n.code + "_AB")}};
                }
            }
            Set live{{"geom", str("POINT (" + pointText(n.p) + ')')}};
            const QByteArray street = fullName(streetAt(m_cell[k]));
            // The format is tested first, so format 1 takes nothing from the label stream.
            if (m_options.format == 0 && m_labels.chance(0.2))
                live.push_back({"indirizzo", str(awkwardLabel(street))});
            else
                live.push_back({"indirizzo", str(street)});
            // The set is passed even when empty, which makes the copy equal the live row. Without
            // it Writer would add random changes of its own on top of those chosen here.
            w.add(n.code, live, &asBuilt);
        }
    }

    // A text an export has to quote or keep whole: ";", a quote or a line break, in turn.
    QByteArray awkwardLabel(const QByteArray& stem)
    {
        // Drawn before the form is chosen, so each label takes one number whatever its form.
        const QByteArray n = QByteArray::number(m_labels.between(1, 999));
        // The counter runs on across addresses and node labels, so the three forms take turns over
        // the whole project: Via Roma 12; lato A, then one with the number in quotes, then one on
        // two lines.
        switch (m_awkward++ % 3) {
        case 0: return stem + ' ' + n + "; lato A";
        case 1: return stem + " \"" + n + "\" bis";
        default: return stem + ' ' + n + "\nscala B";
        }
    }

    // As built, a tenth of the routes have a length within or beyond 20 % of the measured
    // one, a reshaped line, or another code.
    void writeRoutes(std::vector<Reply>& out)
    {
        Writer w(kTratteLn, m_options, m_rng, out);
        for (const Route& r : m_routes) {
            Set asBuilt;
            if (m_asBuilt.chance(0.1)) {
                switch (m_asBuilt.below(4)) {
                // Whole-number arithmetic: a route of 5000 cm is recorded with 4500 or 5500,
                // inside the 20 % limit. The next case gives 3500 or 6750, beyond it.
                case 0: asBuilt = {{"lunghezza_cm", num(r.lengthCm * (m_asBuilt.chance(0.5) ? 90 : 110) / 100)}}; break;
                case 1: asBuilt = {{"lunghezza_cm", num(r.lengthCm * (m_asBuilt.chance(0.5) ? 70 : 135) / 100)}}; break;
                case 2: {
                    // A copy, so the live geometry written below keeps its shape. The middle moves
                    // 5 m east and 5 m north while the recorded length stays, so the shape is the
                    // only difference.
                    std::vector<Pt> line = r.line;
                    line[1].x += 5 * kUnit;
                    line[1].y += 5 * kUnit;
                    asBuilt = {{"geom", str("MULTILINESTRING (" + lineText(line) + ')')}};
                    break;
                }
                default: asBuilt = {{"code", str(r.code + "_AB")}};
                }
            }
            w.add(r.code, {{"geom", str("MULTILINESTRING (" + lineText(r.line) + ')')}, {"lunghezza_cm", num(r.lengthCm)}},
                  &asBuilt);
        }
    }

    // House numbers beside every second route: the buildings that terminations reach.
    void buildHouseNumbers()
    {
        // House h stands beside route 2h. The step draws nothing at random, but it appends, so it
        // is called once per project, before the house numbers are used.
        for (size_t k = 0; k < m_routes.size(); k += 2) {
            const Route& r = m_routes[k];
            const Pt mid = r.line[1];
            const bool horizontal = m_cell[size_t(r.a)].second == m_cell[size_t(r.b)].second;
            // 10 m north of an east-west route's middle, or 10 m east of a north-south one's. The
            // two lists are filled together and share their index.
            m_houses.push_back(horizontal ? Pt{mid.x, mid.y + 10 * kUnit} : Pt{mid.x + 10 * kUnit, mid.y});
            m_houseStreets.push_back(streetOfRoute(r));
        }
    }

    // Every node has its infrastructure record, every fourth node a network item.
    void writeNodeInfrastructure(std::vector<Reply>& out, const Svc& svc)
    {
        // The service has to fit the format, because the label is given only in format 0 and the
        // sheet kind only in format 1.
        Writer w(svc, m_options, m_rng, out);
        bool awkwardPending = false;
        // Record A(k + 1) belongs to node k.
        for (size_t k = 0; k < m_nodes.size(); ++k) {
            Set live{{"code_node", str(m_nodes[k].code)}};
            // A network-item node is known by its item's label, which its house numbers
            // name; an awkward label drawn for it goes to the next node.
            awkwardPending = (m_options.format == 0 && m_labels.chance(0.1)) || awkwardPending;
            // Node 0 is labelled ROE 1, node 4 ROE 2 and so on. An awkward label drawn here stays
            // pending and lands on the next node.
            if (m_options.format == 0 && k % 4 == 0) {
                live.push_back({"etichetta", str(itemLabel(k / 4))});
            } else if (awkwardPending) {
                live.push_back({"etichetta", str(awkwardLabel("Pozzetto"))});
                awkwardPending = false;
            }
            if (m_options.format == 1)
                live.push_back({"scheda", num(sheetKind(k))});
            w.add(code("A", qint64(k) + 1), live);
        }
    }

    // The label of the network item of node 4e, as its node and house numbers carry it.
    static QByteArray itemLabel(size_t e) { return "ROE " + QByteArray::number(qint64(e + 1)); }

    std::vector<size_t> networkItemNodes() const
    {
        // Entry e is node 4e, and since at least one node exists the list is never empty. Other
        // steps refer to items by e and to their nodes through this list.
        std::vector<size_t> items;
        for (size_t k = 0; k < m_nodes.size(); k += 4)
            items.push_back(k);
        return items;
    }

    // Format 0: one route in fifty is divided into one to three sub-routes ("<route>_SUB_<i>"),
    // which share its length with its main row; the others have none.
    static int subRoutes(size_t k) { return k % 50 == 7 ? int(k / 50 % 3) + 1 : 0; }

    void writeRouteInfrastructure(std::vector<Reply>& out, const Svc& svc)
    {
        const bool base = m_options.format == 0;
        Writer w(svc, m_options, m_rng, out);
        for (size_t k = 0; k < m_routes.size(); ++k) {
            const int n = base ? subRoutes(k) : 0;
            const qint64 length = m_routes[k].lengthCm;
            // The main row keeps the remainder of the division, so the parts add up: 5000 cm with
            // two sub-routes gives 1666 to each and 1668 to the main row.
            Set values{{"code_tratta", str(m_routes[k].code)}, {"lun_tratto_cm", num(length - n * (length / (n + 1)))},
                       // as-built rows: mostly underground, every fourth aerial
                       {"scheda", num(k % 4 == 3 ? 1 : 0)}};
            if (base)
                values.push_back({"num_tratti", num(n)});
            // Main rows take B1 onwards in route order, which lets the duct links name the record
            // of route k as B(k + 1). The sub-routes are numbered after all of them for that
            // reason.
            w.add(code("B", qint64(k) + 1), values);
        }
        // The sub-route rows follow the main rows and draw no made-up values of their own:
        // the generator's sequence is put back after them.
        qint64 next = qint64(m_routes.size());
        for (size_t k = 0; base && k < m_routes.size(); ++k) {
            const qint64 length = m_routes[k].lengthCm;
            for (int i = 1; i <= subRoutes(k); ++i) {
                const Rng kept = m_rng;
                // The share is the same quotient the main row subtracted above; the two formulas
                // have to change together.
                w.add(code("B", ++next), {{"code_tratta", str(m_routes[k].code + "_SUB_" + QByteArray::number(i))},
                                          {"lun_tratto_cm", num(length / (subRoutes(k) + 1))},
                                          {"num_tratti", num(0)}});
                m_rng = kept;
            }
        }
    }

    // Cable types of the decode table "idcavo": the double serves at least four.
    static int cableType(size_t k) { return int(k % 4) + 1; }

    // Writes the network of format 0. For route k the number k + 1 links the whole chain: D ties
    // the route record B to the duct C, and F ties the duct C to the cable E, whose ends are the
    // route's two nodes. The blocks close each Writer before the next opens, which fixes the order
    // of the replies.
    void writeNetworkMrv(std::vector<Reply>& out)
    {
        writeNodeInfrastructure(out, kNodiInf);
        const std::vector<size_t> items = networkItemNodes();
        {
            Writer w(kNodiRete, m_options, m_rng, out);
            // Item e is B(e + 1), which the terminations below name as their network item, and
            // carries the same label as its node.
            for (size_t e = 0; e < items.size(); ++e)
                w.add(code("B", qint64(e) + 1),
                      {{"code_node", str(m_nodes[items[e]].code)}, {"etichetta", str(itemLabel(e))}});
        }
        writeRouteInfrastructure(out, kTratteInf);
        {
            Writer w(kTratteTubi, m_options, m_rng, out);
            for (size_t k = 0; k < m_routes.size(); ++k)
                w.add(code("C", qint64(k) + 1), {{"id_tubo", num(1)}});
        }
        {
            Writer w(kTubiInTratte, m_options, m_rng, out);
            for (size_t k = 0; k < m_routes.size(); ++k)
                w.add(code("D", qint64(k) + 1),
                      {{"code_tratta_inf", str(code("B", qint64(k) + 1))}, {"code_tubo", str(code("C", qint64(k) + 1))}});
        }
        {
            Writer w(kCollCavo, m_options, m_rng, out);
            // The cable type runs from 1 to 4 over the routes, so four routes are enough to show
            // every type.
            for (size_t k = 0; k < m_routes.size(); ++k)
                w.add(code("E", qint64(k) + 1), {{"node_start", str(m_nodes[size_t(m_routes[k].a)].code)},
                                                 {"node_end", str(m_nodes[size_t(m_routes[k].b)].code)},
                                                 {"id_cavo", num(cableType(k))}});
        }
        {
            Writer w(kTratteCavo, m_options, m_rng, out);
            for (size_t k = 0; k < m_routes.size(); ++k)
                w.add(code("F", qint64(k) + 1),
                      {{"code_tubo", str(code("C", qint64(k) + 1))}, {"code_collcavo", str(code("E", qint64(k) + 1))}});
        }
        // Has to run before the two tables below, which look up houses and their streets.
        buildHouseNumbers();
        {
            Writer w(kTerminazione, m_options, m_rng, out);
            // A single node has no route and so no house. The condition then leaves the table
            // empty and also keeps the remainder below from dividing by zero.
            for (size_t e = 0; e < items.size() && !m_houses.empty(); ++e) {
                const Pt node = m_nodes[items[e]].p;
                // With more items than houses the list starts over, so several terminations can
                // share a house. The code K with the same index is the one getCivici gives that
                // house.
                const Pt house = m_houses[e % m_houses.size()];
                // The access point lies 2 m east and 2 m north of the node, and the line bends
                // there on its way to the house.
                const Pt access{node.x + 2 * kUnit, node.y + 2 * kUnit};
                w.add(code("T", qint64(e) + 1),
                      {{"code_rete", str(code("B", qint64(e) + 1))},
                       {"code_building", str("ED" + QByteArray::number(qint64(e + 1)))},
                       {"geom", str("LINESTRING " + lineText({node, access, house}))},
                       {"geom_civico", str("POINT (" + pointText(house) + ')')},
                       {"geom_acc", str("POINT (" + pointText(access) + ')')},
                       {"idcivico", str(code("K", qint64(e % m_houses.size()) + 1))}});
            }
        }
        {
            // Each item's house number is the building its termination reaches.
            Writer w(kRoeCivici, m_options, m_rng, out);
            for (size_t e = 0; e < items.size(); ++e) {
                // The number follows the same 1 to 60 cycle that getCivici uses for its houses, so
                // item and house agree as long as the houses have not started over.
                Set live{{"etichetta_node", str(itemLabel(e))}, {"civico", str(QByteArray::number(qint64(e % 60 + 1)))}};
                // Without houses the street columns are not given and keep their made-up values.
                if (!m_houses.empty()) {
                    const Street& street = m_houseStreets[e % m_houses.size()];
                    live.push_back({"topo", str(QByteArray(street.type).toUpper())});
                    live.push_back({"strada", str(street.name)});
                }
                w.add(code("C", qint64(e) + 1), live);
            }
        }
    }

    // Writes the as-built network of format 1. The sheath step fills nodeSheath and m_sheaths,
    // which the links, the slack, the drops and the variant read, so it has to come before them.
    void writeNetworkVm(std::vector<Reply>& out)
    {
        writeNodeInfrastructure(out, kNodiInfAb);
        const std::vector<size_t> items = networkItemNodes();
        writeNodeElementsVm(out, items);
        writeRouteInfrastructure(out, kTratteInfAb);
        writeAsBuiltDucts(out);
        // One sheath along each east-west street, through its routes.
        std::vector<QByteArray> nodeSheath(m_nodes.size());
        {
            Writer sheaths(kSheath, m_options, m_rng, out);
            qint64 n = 0;
            // The map is ordered by row, so sheath C1 runs along the southernmost street and the
            // numbers go up northwards.
            for (const auto& [row, routes] : m_streetRoutes) {
                Q_UNUSED(row);
                const QByteArray sheath = code("C", ++n);
                QByteArray text = "MULTILINESTRING (";
                qint64 length = 0;
                for (size_t k = 0; k < routes.size(); ++k) {
                    const Route& r = m_routes[size_t(routes[k])];
                    // Each route adds its own line, and the closing parenthesis follows only after
                    // the last.
                    text += (k ? ", " : "") + lineText(r.line);
                    length += r.lengthCm;
                    // A node lies on at most one east-west street, so no later sheath overwrites
                    // this. Nodes between two such streets keep an empty entry, which means no
                    // sheath.
                    nodeSheath[size_t(r.a)] = sheath;
                    nodeSheath[size_t(r.b)] = sheath;
                }
                sheaths.add(sheath, sheathValues(n, text + ')', length));
                m_sheaths.push_back({sheath, routes});
            }
        }
        {
            Writer w(kTratteSheath, m_options, m_rng, out);
            qint64 n = 0;
            qint64 previousFirst = 0; // link number of the previous sheath's first route
            for (size_t i = 0; i < m_sheaths.size(); ++i) {
                const auto& [sheath, routes] = m_sheaths[i];
                qint64 first = 0;
                for (const int r : routes) {
                    // The link number runs on over all sheaths and decides whether the cable is
                    // laid, so two streets of equal length can have different patterns.
                    ++n;
                    w.add(code("S", n), {{"code_tratta", str(m_routes[size_t(r)].code)}, {"code_sheath", str(sheath)},
                                         {"fk_sheath_posato", num(linkLaid(n))}});
                    // Numbers start at 1, so 0 stands for no link seen yet.
                    if (first == 0)
                        first = n;
                }
                // The previous sheath's first route also carries this one, laid where the other
                // is not, so such routes hold laid and unlaid cables. It draws no made-up values.
                if (i > 0 && !m_sheaths[i - 1].second.empty()) {
                    const Rng kept = m_rng;
                    // With eight routes on each of the first two streets, the second sheath has
                    // links 9 to 16. Link 17 then puts it on the first route of sheath one as
                    // unlaid, since link 1 there is laid.
                    w.add(code("S", ++n), {{"code_tratta", str(m_routes[size_t(m_sheaths[i - 1].second.front())].code)},
                                           {"code_sheath", str(sheath)},
                                           {"fk_sheath_posato", num(1 - linkLaid(previousFirst))}});
                    m_rng = kept;
                }
                previousFirst = first;
            }
        }
        {
            Writer w(kNodiSheath, m_options, m_rng, out);
            qint64 n = 0;
            for (size_t k = 0; k < m_nodes.size(); ++k) {
                // Only nodes with a sheath get a row, and n counts just those, so the codes have
                // no gaps.
                if (!nodeSheath[k].isEmpty()) {
                    ++n;
                    w.add(code("S", n), slackValues(n, m_nodes[k].code, nodeSheath[k]));
                }
            }
        }
        writeDropsVm(out, items, nodeSheath);
        // In this format the houses serve only the getCivici layer.
        buildHouseNumbers();
        writeVariant(out, items);
    }

    // --- format-1 cables and ducts: sheath types, laid and unlaid links, slack in nodes,
    // minitubes of two types. Explicit values only, so the other services' made-up values
    // stay as they were.
    static int linkLaid(qint64 n) { return n % 3 == 0 ? 0 : 1; }

    static Set sheathValues(qint64 n, const QByteArray& geometry, qint64 lengthCm)
    {
        // Given in centimetres, written in whole metres with the rest cut off. The type runs
        // through 1 to 4 and odd sheaths are marked as laid, so a few streets show the different
        // cases.
        return {{"geom", str(geometry)}, {"lun_cavo", num(lengthCm / 100)}, {"fk_sheath_id", num(n % 4 + 1)},
                {"fk_man_bh", num(n % 2 + 1)}, {"posato", num(n % 2)},
                {"label", str("Cavo " + QByteArray::number(n))}};
    }

    static Set slackValues(qint64 n, const QByteArray& node, const QByteArray& sheath)
    {
        // The slack is 500, 750, 1000 or 1250 cm and the rise 0, 150 or 300 cm. The cycles of four
        // and three have no common factor, so twelve rows in a row show all pairs.
        return {{"code_node", str(node)}, {"code_sheath", str(sheath)}, {"scorta_cm", num(500 + n % 4 * 250)},
                {"salita_cm", num(n % 3 * 150)}, {"fk_scorta_tipo", num(n % 2)}, {"fk_scorta_posa", num(n % 3 + 1)}};
    }

    // Every route has minitubes of type 1 or 2; every other route has both. The second rows
    // draw no made-up values of their own: the generator's sequence is put back after them.
    void writeAsBuiltDucts(std::vector<Reply>& out)
    {
        Writer w(kTratteTubiAb, m_options, m_rng, out);
        qint64 n = 0;
        for (size_t k = 0; k < m_routes.size(); ++k) {
            // Even routes start with type 1 and get type 2 as their second row, odd ones have type
            // 2 alone. The row number runs over both kinds: route 0 has T1 and T2, route 1 has T3.
            const Set first{{"code_tratta", str(m_routes[k].code)}, {"len_cm", num(m_routes[k].lengthCm)},
                            {"fk_spec_tubo", num(qint64(k % 2) + 1)}, {"num_tubi", num(qint64(k % 3) + 1)}};
            w.add(code("T", ++n), first);
            if (k % 2 == 0) {
                const Rng kept = m_rng;
                w.add(code("T", ++n), {{"code_tratta", str(m_routes[k].code)}, {"len_cm", num(m_routes[k].lengthCm)},
                                       {"fk_spec_tubo", num(2)}, {"num_tubi", num(qint64(k % 4) + 2)}});
                m_rng = kept;
            }
        }
    }

    // --- as-built nodes: sheet kinds, bays, splices, accessories and drops
    // Network-item nodes (every fourth) are manholes or cabinets, the nodes two further on
    // buildings, the others every sheet kind in turn.
    static int sheetKind(size_t k)
    {
        // Nodes 0 and 8 get 1, node 4 gets 2. Nodes 2 and 6 get 0, and the odd nodes 1, 3, 5, 7, 9
        // and 11 get 0 to 5 before the cycle starts again.
        if (k % 4 == 0)
            return (k / 4) % 2 == 0 ? 1 : 2;
        if (k % 4 == 2)
            return 0;
        return int((k / 2) % 6);
    }

    // Each network-item node has a bay of one of three types, every second one a bay of
    // another type as well, and one to three splices of four types that share the unset bay
    // type; every third node has an accessory, every sixth a second one.
    void writeNodeElementsVm(std::vector<Reply>& out, const std::vector<size_t>& items)
    {
        {
            Writer w(kNodiReteAb, m_options, m_rng, out);
            // The first bay of item e is always B(e + 1), which the drops use to name the item.
            // Second bays and splices take numbers past the item count, although their rows stand
            // between the first bays.
            qint64 extra = qint64(items.size());
            for (size_t e = 0; e < items.size(); ++e) {
                const QByteArray node = m_nodes[items[e]].code;
                // Bay rows set the splice type to 0 and splice rows set the bay type to 0, which
                // is what tells the two apart in the one table.
                const auto bay = [&](const QByteArray& code, size_t type) {
                    w.add(code, {{"code_node", str(node)}, {"scheda", num(0)}, {"fk_bay", num(qint64(type % 3) + 1)},
                                 {"fk_spec_id_splice", num(0)}, {"fk_tipo_posa", num(qint64(e % 2) + 1)},
                                 {"fk_man_bh", num(qint64(e % 3) + 1)}, {"numero", num(1)},
                                 {"numero_por", num(qint64(e % 3 + 1) * 12)}, {"pta_enel", num(qint64(e % 2))},
                                 {"descriptio", str("Telaio " + QByteArray::number(qint64(e) + 1))}});
                };
                bay(code("B", qint64(e) + 1), e);
                // Even items get the following type as well: item 0 has types 1 and 2, item 2 has
                // types 3 and 1.
                if (e % 2 == 0)
                    bay(code("B", ++extra), e + 1);
                // One, two or three splices in turn. Their type follows e + k, so the splices of
                // one item all differ.
                for (size_t k = 0; k < e % 3 + 1; ++k) {
                    // The description keeps the number before the increment, as generated so far.
                    const QByteArray description = "Giunto " + QByteArray::number(extra);
                    w.add(code("B", ++extra),
                          {{"code_node", str(node)}, {"scheda", num(1)}, {"fk_bay", num(0)},
                           {"fk_spec_id_splice", num(qint64((e + k) % 4) + 1)}, {"fk_tipo_posa", num(1)},
                           {"fk_man_bh", num(qint64(e % 3) + 1)}, {"fk_splice_type", num(qint64(k % 2) + 1)},
                           {"fk_splice_method", num(1)}, {"numero", num(1)}, {"descriptio", str(description)}});
                }
            }
        }
        Writer w(kNodiItems, m_options, m_rng, out);
        qint64 n = 0;
        for (size_t k = 0; k < m_nodes.size(); k += 3) {
            // Nodes 0, 6 and 12 have two accessories, nodes 3, 9 and 15 one. Node 0 always exists,
            // so the variant can count on I1.
            for (size_t second = 0; second < (k % 6 == 0 ? 2u : 1u); ++second) {
                ++n;
                w.add(code("I", n), {{"code_node", str(m_nodes[k].code)}, {"fk_nodo_item", num(n % 5 + 1)},
                                     {"num_items", num(n % 4 + 1)}});
            }
        }
    }

    // One drop per network item from the building node two further on (none past the last
    // node): its chain starts at the item's node (role 1) and goes on through up to two
    // earlier item nodes (role 2), one to three nodes in all.
    void writeDropsVm(std::vector<Reply>& out, const std::vector<size_t>& items,
                      const std::vector<QByteArray>& nodeSheath)
    {
        // Chosen once and handed to both tables, so the extra drops and the nodes of their chains
        // speak of the same building and items.
        const FannedDrops fan = fannedDrops(items);
        {
            Writer w(kTerminazioneDrop, m_options, m_rng, out);
            for (size_t e = 0; e < items.size(); ++e) {
                // Item e is node 4e, so its building is node 4e + 2. For the last item that node
                // may not exist, and the drop is written without a building.
                const size_t building = items[e] + 2;
                w.add(code("D", qint64(e) + 1),
                      {{"code_building", building < m_nodes.size() ? str(m_nodes[building].code) : null()},
                       {"nome", str("Drop " + QByteArray::number(qint64(e) + 1))},
                       {"code_rete", str(code("B", qint64(e) + 1))}});
            }
            // Has to happen while this Writer is still open, as the extra rows belong to the same
            // reply.
            writeFannedDrops(w, items, fan);
        }
        Writer w(kTerminazioneNodi, m_options, m_rng, out);
        qint64 extra = qint64(items.size());
        for (size_t e = 0; e < items.size(); ++e) {
            // Chain lengths repeat 1, 2, 3: drop 0 has item 0, drop 1 has items 1 and 0, drop 2
            // has items 2, 1 and 0, and drop 3 has item 3 alone. orderid counts from the item's
            // own node.
            for (size_t place = 0; place <= e % 3 && place <= e; ++place) {
                const size_t node = items[e - place];
                const QByteArray& sheath = nodeSheath[node];
                // The first node of drop e is always N(e + 1); further ones are numbered after all
                // of these.
                w.add(place == 0 ? code("N", qint64(e) + 1) : code("N", ++extra),
                      {{"code_drop", str(code("D", qint64(e) + 1))}, {"code_node", str(m_nodes[node].code)},
                       {"code_sheath", sheath.isEmpty() ? null() : str(sheath)},
                       {"code_rete", str(code("B", qint64(e - place) + 1))}, {"orderid", num(qint64(place))},
                       {"fk_term_tipo_nodo", num(place == 0 ? 1 : 2)}});
            }
        }
        // extra is passed on so that the added rows continue the numbering.
        writeFannedDropNodes(w, items, nodeSheath, fan, extra);
    }

    // --- a building fed from several sides
    // The drop building nearest the middle of the area is fed as well by the three item nodes
    // nearest to it that lie on neither of its street lines, so its drops fan out clear of
    // the routes. Its rows come after the others and leave the random stream as they found
    // it: every other row stays as it was.
    struct FannedDrops
    {
        // Means something only while feeders is not empty; without feeders no extra row is
        // written.
        size_t building = 0;
        std::vector<size_t> feeders; // indexes into the item nodes
    };

    FannedDrops fannedDrops(const std::vector<size_t>& items) const
    {
        FannedDrops fan;
        if (m_nodes.empty())
            return fan;
        // The middle is the mean of the node positions, so it leans towards where the nodes are
        // dense. Each term is divided before it is added, which keeps the sums small.
        double cx = 0, cy = 0;
        for (const Node& n : m_nodes) {
            cx += double(n.p.x) / double(m_nodes.size());
            cy += double(n.p.y) / double(m_nodes.size());
        }
        // Only compared, never shown, so the square root can be left out.
        const auto distance2 = [&](size_t a, double x, double y) {
            const double dx = double(m_nodes[a].p.x) - x;
            const double dy = double(m_nodes[a].p.y) - y;
            return dx * dx + dy * dy;
        };
        // The item count stands for none found, as no item has that index.
        size_t own = items.size();
        for (size_t e = 0; e < items.size(); ++e) {
            const size_t b = items[e] + 2;
            // Only nodes two past an item count, the buildings that have a drop already. The
            // strict comparison keeps the first of two that are equally near.
            if (b < m_nodes.size() && (own == items.size() || distance2(b, cx, cy) < distance2(fan.building, cx, cy))) {
                fan.building = b;
                own = e;
            }
        }
        // Happens with fewer than three nodes, where no item has a node two further on.
        if (own == items.size())
            return fan;
        const Pt at = m_nodes[fan.building].p;
        const auto [bi, bj] = m_cell[fan.building];
        std::vector<size_t> candidates;
        for (size_t e = 0; e < items.size(); ++e) {
            // The item that feeds the building anyway is skipped, and so are item nodes in its
            // grid row or column.
            if (e != own && m_cell[items[e]].first != bi && m_cell[items[e]].second != bj)
                candidates.push_back(e);
        }
        // A stable sort keeps equally distant items in their order, so the choice does not depend
        // on the library's sorting method.
        std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
            return distance2(items[a], double(at.x), double(at.y)) < distance2(items[b], double(at.x), double(at.y));
        });
        // Small networks may offer fewer than three, or none.
        candidates.resize(std::min<size_t>(candidates.size(), 3));
        fan.feeders = candidates;
        return fan;
    }

    void writeFannedDrops(Writer& w, const std::vector<size_t>& items, const FannedDrops& fan)
    {
        const Rng kept = m_rng;
        for (size_t f = 0; f < fan.feeders.size(); ++f) {
            // Follows the regular drops: with 13 items the first extra drop is D14.
            // writeFannedDropNodes works out the same number for its links, so the two must stay
            // equal.
            const qint64 n = qint64(items.size() + f) + 1;
            w.add(code("D", n), {{"code_building", str(m_nodes[fan.building].code)},
                                 {"nome", str("Drop " + QByteArray::number(n))},
                                 {"code_rete", str(code("B", qint64(fan.feeders[f]) + 1))}});
        }
        m_rng = kept;
    }

    void writeFannedDropNodes(Writer& w, const std::vector<size_t>& items, const std::vector<QByteArray>& nodeSheath,
                              const FannedDrops& fan, qint64 extra)
    {
        const Rng kept = m_rng;
        for (size_t f = 0; f < fan.feeders.size(); ++f) {
            const size_t e = fan.feeders[f];
            const QByteArray& sheath = nodeSheath[items[e]];
            // Each extra drop has a chain of one node, its feeder, with the place and role that
            // the first node of a regular chain has.
            w.add(code("N", ++extra),
                  {{"code_drop", str(code("D", qint64(items.size() + f) + 1))}, {"code_node", str(m_nodes[items[e]].code)},
                   {"code_sheath", sheath.isEmpty() ? null() : str(sheath)}, {"code_rete", str(code("B", qint64(e) + 1))},
                   {"orderid", num(0)}, {"fk_term_tipo_nodo", num(1)}});
        }
        m_rng = kept;
    }

    // A variant whose objects cover every kind of object it can name.
    void writeVariant(std::vector<Reply>& out, const std::vector<size_t>& items)
    {
        // The codes named here rely on the numbering of the earlier steps, where the first row of
        // each service has number 1.
        PlainWriter w("getVariantiNtts", "varianti_ntts", m_options, out);
        w.add({num(1), str(m_nodes.front().code)});
        w.add({num(2), str(code("A", 1))});
        // A single node gives no route, and then there are no route records or ducts to name.
        if (!m_routes.empty()) {
            w.add({num(3), str(m_routes.front().code)});
            w.add({num(4), str(code("B", 1))});
            w.add({num(11), str(code("T", 1))});
            if (m_routes.size() > 1)
                w.add({num(27), str(code("T", 2))});
        }
        if (!items.empty())
            w.add({num(5), str(code("B", 1))});
        // Sheath links and node slack both use the prefix S and start at 1, so the code is the
        // same twice and only the number before it differs. One sheath is enough for both rows to
        // exist.
        if (!m_sheaths.empty()) {
            w.add({num(7), str(code("S", 1))});
            w.add({num(26), str(code("S", 1))});
        }
        w.add({num(28), str(code("I", 1))});
    }

    void writeInspections(std::vector<Reply>& out)
    {
        {
            Writer w(kZaruruzaNodi, m_options, m_rng, out);
            // The row's code is that of the inspected node itself, not a code of its own; the
            // routes below do the same.
            for (size_t k = 0; k < m_nodes.size(); k += 5)
                w.add(m_nodes[k].code, inspectionFlags());
        }
        Writer w(kZaruruzaTratte, m_options, m_rng, out);
        for (size_t k = 0; k < m_routes.size(); k += 5)
            w.add(m_routes[k].code, inspectionFlags());
    }

    // Format 0: the three flags run through all eight combinations, from a seeded start, so
    // every table of eight inspections or more has each of them.
    Set inspectionFlags()
    {
        // Without given values Writer makes up each flag as 0 or 1.
        if (m_options.format != 0)
            return {};
        // Drawn on first use. It comes from the label stream, so the start also depends on how
        // many labels were drawn before.
        if (m_flagStart < 0)
            m_flagStart = m_labels.below(8);
        // The counter runs on from nodes to routes. A start of 5 gives 5, 6, 7, 0 and so on, and 5
        // sets the first and third flag but not the second.
        const int bits = (m_flagStart + m_inspections++) % 8;
        return {{"fl_zaruruza", num(bits & 1)}, {"fl_da_coll", num((bits >> 1) & 1)}, {"fl_anomalia", num((bits >> 2) & 1)}};
    }

    void writeGroups(std::vector<Reply>& out)
    {
        // The minimum of one keeps the remainders below defined. 250 nodes give two zones, G1 and
        // G2, and two permit groups, G3 and G4.
        const int zones = qMax(1, int(m_nodes.size()) / 100);
        const int permits = zones;
        {
            Writer w(kGrMaster, m_options, m_rng, out);
            for (int g = 0; g < zones + permits; ++g) {
                const bool zone = g < zones;
                w.add(code("G", g + 1), {{"titolo", str((zone ? "Zona " : "Permesso ") + QByteArray::number(g + 1))},
                                         {"gr_type", num(zone ? 1 : 0)}});
            }
        }
        {
            Writer w(kGrTratte, m_options, m_rng, out);
            qint64 n = 0;
            for (size_t k = 0; k < m_routes.size(); k += 3) {
                // Routes are taken three apart, so even and odd ones alternate: even ones join a
                // zone, odd ones a permit group. With two of each, route 3 goes to index 2 + 1 and
                // so to G4.
                const int group = (k % 2 == 0) ? int(k / 3) % zones : zones + int(k / 3) % permits;
                w.add(code("G", ++n), {{"code_gr_master", str(code("G", group + 1))}, {"code_ntt", str(m_routes[k].code)}});
            }
        }
        {
            Writer w(kGrNodi, m_options, m_rng, out);
            qint64 n = 0;
            for (size_t k = 0; k < m_nodes.size(); k += 6) {
                // Nodes only join zones, never a permit group.
                const int group = int(k / 6) % zones;
                w.add(code("G", ++n), {{"code_gr_master", str(code("G", group + 1))}, {"code_ntt", str(m_nodes[k].code)}});
            }
        }
        {
            Writer w(kGrPermesso, m_options, m_rng, out);
            // Permit p belongs to the group p places after the zones, the same offset as in the
            // group table.
            for (int p = 0; p < permits; ++p)
                w.add(code("P", p + 1), {{"code_gr_master", str(code("G", zones + p + 1))}});
        }
        {
            Writer w(kDocStorage, m_options, m_rng, out);
            for (int p = 0; p < permits; ++p)
                w.add(code("D", p + 1),
                      {{"client_path", str("C:/permessi/permesso_" + QByteArray::number(p + 1) + ".pdf")},
                       {"f_ext", str("pdf")}, {"bin_uploaded", num(1)}});
        }
        Writer w(kGrDoc, m_options, m_rng, out);
        // Ties permit P(p + 1) to document D(p + 1), one document each.
        for (int p = 0; p < permits; ++p)
            w.add(code("G", p + 1), {{"code_gr_permesso", str(code("P", p + 1))},
                                     {"code_doc_storage", str(code("D", p + 1))}, {"orderid", num(1)}});
    }

    void writeRegistry(std::vector<Reply>& out)
    {
        // One contact for 20 nodes and at least one, so the remainder below is defined.
        const int people = qMax(1, int(m_nodes.size()) / 20);
        {
            Writer w(kAnagrafica, m_options, m_rng, out);
            for (int a = 0; a < people; ++a)
                w.add(code("A", a + 1), {{"denom", str("Impresa " + QByteArray::number(a + 1) + " s.r.l.")},
                                         {"email", str("ufficio" + QByteArray::number(a + 1) + "@example.it")}});
        }
        Writer w(kAnagraficaNodi, m_options, m_rng, out);
        qint64 n = 0;
        // Every tenth node gets a contact in turn: 50 nodes have two contacts, and nodes 0, 10,
        // 20, 30 and 40 go to A1, A2, A1, A2 and A1.
        for (size_t k = 0; k < m_nodes.size(); k += 10)
            w.add(code("A", ++n), {{"code_anagrafica", str(code("A", qint64(k / 10) % people + 1))},
                                   {"code_ntt", str(m_nodes[k].code)}});
    }

    void writeLayers(std::vector<Reply>& out)
    {
        {
            PlainWriter w("getCivici", "civici", m_options, out);
            // The houses come from the network step. The import folder reads code and geometry at
            // positions 1 and 4, here and in the street rows below.
            for (size_t h = 0; h < m_houses.size(); ++h)
                w.add({num(qint64(h) + 1), str(code("K", qint64(h) + 1)), num(0), null(),
                       str("POINT (" + pointText(m_houses[h]) + ')'), str("civico"),
                       str(QByteArray(m_houseStreets[h].type).toLower()), str(m_houseStreets[h].name), null(), null(),
                       str(QByteArray::number(qint64(h % 60 + 1))), null(), str(QByteArray::number(100000 + qint64(h)))});
        }
        PlainWriter w("getBackgroundLayer-strade", "strade", m_options, out);
        qint64 n = 0;
        for (const auto& [row, routes] : m_streetRoutes) {
            Q_UNUSED(row);
            // Takes the nodes only and leaves out the middle vertices, so a street of eight routes
            // is a line of nine points.
            std::vector<Pt> line{m_routes[size_t(routes.front())].line.front()};
            for (const int r : routes)
                line.push_back(m_routes[size_t(r)].line.back());
            ++n;
            w.add({num(n), str(code("R", n)), num(0), null(), str("LINESTRING " + lineText(line)), str("strada")});
        }
    }

    // --- background layers besides the streets: plan, areas, patches, street graph.
    // Drawn from their own stream, after everything else, so no other row changes.

    static QByteArray ring(const Pt& a, const Pt& b)
    {
        // Closed by repeating the first corner. With a as the south-west corner the ring runs
        // anticlockwise.
        return lineText({a, Pt{b.x, a.y}, b, Pt{a.x, b.y}, a});
    }
    // lineText adds the third pair of parentheses that the geometry needs.
    static QByteArray multiPolygon(const Pt& a, const Pt& b) { return "MULTIPOLYGON ((" + ring(a, b) + "))"; }

    // The nodes' envelope with a margin: what the areas cover.
    std::pair<Pt, Pt> networkBox() const
    {
        // Needs at least one node, which buildGrid provides. With the margin even a single node
        // gives a box of 50 m by 50 m instead of a point.
        Pt lo = m_nodes.front().p;
        Pt hi = lo;
        for (const Node& n : m_nodes) {
            lo = {qMin(lo.x, n.p.x), qMin(lo.y, n.p.y)};
            hi = {qMax(hi.x, n.p.x), qMax(hi.y, n.p.y)};
        }
        const qint64 margin = 25 * kUnit;
        return {Pt{lo.x - margin, lo.y - margin}, Pt{hi.x + margin, hi.y + margin}};
    }

    // The box cut into columns x rows tiles, west to east, south to north.
    static std::vector<std::pair<Pt, Pt>> tiles(const std::pair<Pt, Pt>& box, int columns, int rows)
    {
        std::vector<std::pair<Pt, Pt>> out;
        // An edge is computed from the whole box, not by adding up tile sizes, so rounding leaves
        // no gap or overlap: 100 units in three columns have their edges at 0, 33, 66 and 100.
        const qint64 w = box.second.x - box.first.x;
        const qint64 h = box.second.y - box.first.y;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c)
                out.push_back({Pt{box.first.x + w * c / columns, box.first.y + h * r / rows},
                               Pt{box.first.x + w * (c + 1) / columns, box.first.y + h * (r + 1) / rows}});
        }
        return out;
    }

    void writeBackgroundLayers(std::vector<Reply>& out)
    {
        // The plan comes first because streets() repeats its draws from the start of the stream.
        // The areas draw nothing, and the layer that only format 0 has comes last, so the others
        // do not depend on it.
        writePlan(out);
        writeAreas(out);
        writePatches(out);
        writeGraph(out);
        if (m_options.format == 0)
            writeMarvestaAreas(out);
    }

    // One building outline inside each block the streets enclose or border, as corners.
    // The first draws of the background stream.
    std::vector<std::pair<Pt, Pt>> planBuildings()
    {
        int lastRow = 0;
        for (const auto& cell : m_cell)
            lastRow = qMax(lastRow, cell.second);
        std::vector<std::pair<Pt, Pt>> out;
        // Block centres lie at odd rows and columns. Going one past the last row adds the blocks
        // north of the last street, so a network ending in row 6 has building rows 1, 3, 5 and 7.
        for (int j = 1; j <= lastRow + 1; j += 2) {
            for (int i = 1; i < m_width; i += 2) {
                // An outline reaches at most 5 + 18 = 23 m from the grid point, and the streets
                // around it are at least 46 m away, so no building touches one.
                const Pt centre{kCentreX + i * kStep + m_background.between(-5, 5) * kUnit,
                                kCentreY + j * kStep + m_background.between(-5, 5) * kUnit};
                const qint64 hx = m_background.between(8, 18) * kUnit;
                const qint64 hy = m_background.between(6, 15) * kUnit;
                out.push_back({{centre.x - hx, centre.y - hy}, {centre.x + hx, centre.y + hy}});
            }
        }
        return out;
    }

    void writePlan(std::vector<Reply>& out)
    {
        PlainWriter w("getBackgroundLayer-planimetria", "planimetria", m_options, out);
        qint64 n = 0;
        // The outline is written as a closed line, not as a polygon.
        for (const auto& [lo, hi] : planBuildings()) {
            ++n;
            w.add({num(n), str(code("PL", n)), num(0), null(), str("MULTILINESTRING (" + ring(lo, hi) + ')'),
                   str("edificio")});
        }
    }

    // Areas covering the network: format 1 nests POP, cable, ring, PFS and PFP areas.
    void writeAreas(std::vector<Reply>& out)
    {
        PlainWriter w("getBackgroundLayer-cno", "cno", m_options, out);
        const auto box = networkBox();
        // The network grows the count: 50 nodes give 1, and 400 nodes give 20 / 8 rounded up, 3.
        const int k = qMax(1, int(std::ceil(std::sqrt(double(m_nodes.size())) / 8)));
        std::vector<std::pair<const char*, std::vector<std::pair<Pt, Pt>>>> kinds;
        if (m_options.format == 0) {
            kinds = {{"CNO", tiles(box, k, k)}};
        } else {
            // The finest areas split each quarter into k by k, and their middle edges fall on
            // those of the quarters, so every one lies inside a single larger area.
            kinds = {{"POP", tiles(box, 1, 1)}, {"CAV", tiles(box, 2, 1)}, {"AN", tiles(box, 1, 2)},
                     {"PFS", tiles(box, 2, 2)}, {"PFP", tiles(box, 2 * k, 2 * k)}};
        }
        // Runs on over the kinds, so the codes of the layer stay unique.
        qint64 n = 0;
        for (const auto& [kind, areas] : kinds) {
            for (const auto& [a, b] : areas) {
                ++n;
                w.add({num(n), str(code("CN", n)), num(0), null(), str(multiPolygon(a, b)), str(kind)});
            }
        }
    }

    // Restoration patches at a quarter of the routes' midpoints, long along the route.
    void writePatches(std::vector<Reply>& out)
    {
        static const char* const surfaces[] = {"asfalto", "marciapiede", "sterrato"};
        PlainWriter w("getBackgroundLayer-ripristini", "ripristini", m_options, out);
        qint64 n = 0;
        for (const Route& r : m_routes) {
            // Each route costs at least one draw; only the chosen ones draw a length and a surface
            // as well.
            if (!m_background.chance(0.25))
                continue;
            const Pt mid = r.line[1];
            const bool horizontal = m_cell[size_t(r.a)].second == m_cell[size_t(r.b)].second;
            // Half sizes: the patch is 2 to 8 m long and 1 m wide, turned to follow its route.
            const qint64 along = m_background.between(1, 4) * kUnit;
            const qint64 across = kUnit / 2;
            const qint64 hx = horizontal ? along : across;
            const qint64 hy = horizontal ? across : along;
            ++n;
            w.add({num(n), str(code("RP", n)), num(0), null(),
                   str(multiPolygon({mid.x - hx, mid.y - hy}, {mid.x + hx, mid.y + hy})),
                   str(surfaces[m_background.below(3)])});
        }
    }

    // The street graph: an edge along every route, with its line type and check state.
    void writeGraph(std::vector<Reply>& out)
    {
        static const char* const states[] = {"OK", "KO", "IN ATTESA", "DA VERIFICARE", ""};
        PlainWriter w("getBackgroundLayer-grafo", "grafo", m_options, out);
        qint64 n = 0;
        for (const Route& r : m_routes) {
            // Type, state and this flag are drawn for every route in the same order, so each edge
            // uses three numbers.
            const bool aerial = m_background.chance(0.2);
            const char* type = m_background.chance(0.5) ? "BT" : "MT";
            const char* state = states[m_background.below(5)];
            ++n;
            w.add({num(n), str(code("GR", n)), num(0), aerial ? str("linea aerea") : null(),
                   str("MULTILINESTRING (" + lineText(r.line) + ')'), str(type), str(state)});
        }
    }

    void writeMarvestaAreas(std::vector<Reply>& out)
    {
        PlainWriter w("getBackgroundLayer-aree_marvesta", "aree_marvesta", m_options, out);
        // Finer than the areas above: 50 nodes already give a grid of 2 by 2.
        const int k = qMax(1, int(std::ceil(std::sqrt(double(m_nodes.size())) / 5)));
        qint64 n = 0;
        for (const auto& [a, b] : tiles(networkBox(), k, k)) {
            // Every tile shrinks by its own 1 to 10 m on each side, which leaves at least 2 m
            // between neighbours.
            const qint64 inset = m_background.between(1, 10) * kUnit;
            ++n;
            w.add({num(n), str(code("AM", n)), num(0), null(),
                   str(multiPolygon({a.x + inset, a.y + inset}, {b.x - inset, b.y - inset})),
                   str("Area " + QByteArray::number(n)), num(m_background.between(1, 3))});
        }
    }

    // Photos, 360° photos and audio notes in the downloaded attachment layout; some
    // photos carry drawn notes.
    void writePhotos(std::vector<Reply>& out, const char* service, const char* table, bool nodes)
    {
        PlainWriter w(service, table, m_options, out);
        // Every seventh node or every ninth route gets one attachment. A route's is placed at the
        // middle vertex.
        const size_t count = nodes ? m_nodes.size() : m_routes.size();
        const size_t every = nodes ? 7 : 9;
        qint64 photos = 0;
        qint64 audio = 0;
        for (size_t k = 0; k < count; k += every) {
            const int kind = int((k / every) % 3); // 0 photo, 1 audio note, 2 panoramic photo
            const QByteArray parent = nodes ? m_nodes[k].code : m_routes[k].code;
            const Pt at = nodes ? m_nodes[k].p : m_routes[k].line[1];
            char when[64];
            // Depends on the index alone and takes no random number: k = 7 gives 20240808070700.
            std::snprintf(when, sizeof(when), "2024%02d%02d%02d%02d%02d", int(k % 12) + 1, int(k % 28) + 1,
                          int(k % 24), int(k % 60), int((k / 60) % 60));
            // Photos are every third attachment and half of those have a drawing, so it is on
            // attachments 0, 6, 12 and so on.
            const QByteArray notes = (kind == 0 && (k / every) % 2 == 0)
                ? QByteArray(R"({"lines":[{"color":"#ff0000","width":4,"points":[[10,10],[120,80]]}]})")
                : QByteArray();
            // Both kinds of photo share the numbers of prefix P, audio notes count under A. The
            // counts start again in each call, so nodes and routes have equal codes and only the
            // service tells them apart.
            w.add({num(qint64(k) + 1), str(kind == 1 ? code("A", ++audio) : code("P", ++photos)), str(when), str(when),
                   str(when), str(parent), num(m_rng.between(2, 15)), num(0), num(0), num(-10), num(m_rng.below(360)),
                   num(20 + m_rng.below(30)), num(m_rng.between(2, 15)), str("POINT (" + pointText(at) + ')'), num(0),
                   num(0), num(0), num(m_rng.below(360)), str(kind == 1 ? "amr" : "jpg"), num(kind),
                   notes.isEmpty() ? null() : str(notes), num(0)});
        }
    }

    // Has to stay first, as the streams below are seeded from it.
    const Options& m_options;
    // Shared by the grid, the photos and the made-up values of all Writers, so one more draw
    // anywhere changes everything drawn after it.
    Rng m_rng;
    Rng m_asBuilt{m_options.seed ^ 0xA5B1DULL}; // the as-built differences only
    // Format 0's awkward labels and inspection flags: their own stream, so every other value
    // stays what it was before they existed.
    Rng m_labels{m_options.seed ^ 0x1ABE15ULL};
    Rng m_background{m_options.seed ^ 0xBAC6D0ULL}; // the background layers but the streets
    int m_awkward = 0;
    int m_flagStart = -1;
    int m_inspections = 0;
    QByteArray m_seedText;
    int m_width = 2;
    std::vector<Node> m_nodes;
    // Column and row of each node, at the node's index in m_nodes.
    std::vector<std::pair<int, int>> m_cell;
    // From row * m_width + column to the node's index, so it can be read only with the width it
    // was built with.
    std::map<qint64, int> m_index;
    std::vector<Route> m_routes;
    std::map<int, std::vector<int>> m_streetRoutes; // east-west routes by street row, west to east
    // A sheath's code and its routes as indexes into m_routes; entry i is sheath C(i + 1). Filled
    // in format 1 only.
    std::vector<std::pair<QByteArray, std::vector<int>>> m_sheaths;
    std::vector<Pt> m_houses;
    std::vector<Street> m_houseStreets; // the street each house number belongs to
};

} // namespace

const Reply* Project::find(const QString& service) const
{
    // The first match counts, and the name has to agree in case. The pointer leads into replies
    // and holds only while the project lives and that list is unchanged; null means there is no
    // such service.
    for (const Reply& r : replies) {
        if (r.service == service)
            return &r;
    }
    return nullptr;
}

Project generate(const Options& options)
{
    // A fresh generator for each call, so equal options give equal projects and nothing carries
    // over. It refers to the options only during this call.
    return Generator(options).run();
}

StreetMap streetMap(const Options& options)
{
    // Stops after the geometry and writes no service, so it costs far less than a whole project.
    return Generator(options).streets();
}

} // namespace sampleproject
