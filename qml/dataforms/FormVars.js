.pragma library

// Read-only queries of the map page's find pop-ups. Every value typed or chosen is a bound
// parameter (upper-cased and trimmed); "%" and "_" typed into a LIKE field keep their
// meaning there. A combo value of NO_FILTER, or an empty text, adds no condition.

var NO_FILTER = 9999;

function clean(text) {
    return text === undefined || text === null ? "" : String(text).trim().toUpperCase();
}

function chosen(value) {
    return value !== undefined && value !== null && Number(value) !== NO_FILTER;
}

// Builds "<base> and <cond> ..." with the parameters in order.
function Query(base) {
    this.sql = base;
    this.params = [];
}
Query.prototype.where = function(condition, values) {
    this.sql += " and " + condition;
    for (var i = 0; i < values.length; ++i)
        this.params.push(values[i]);
};
Query.prototype.like = function(column, text) {
    this.where(column + " like '%' || ? || '%'", [text]);
};

// Routes: {sql, params, typeHidden}.
function trattaQuery(format, type, owner, code) {
    var ab = format === 1;
    var typed = chosen(type);
    var typeJoin = typed ? "" : (ab ? " left join IDSCHEDA_tratte c on c.pkid = b.scheda"
                                    : " left join IDcategoria_inf c on c.pkid = b.fk_categoria_inf");
    var q = new Query(
        "select a.pkid as pick, a.pkid as open, a.code as code, " + (typed ? "null" : "c.descr") + " as tipo, "
        + "b.lun_tratto_cm / 100.0 as lun, p.descr as prop, s.descr as avanz from tratte_ln a "
        + (ab ? "join tratte_inf_ab b on b.code_tratta = a.code and b.source != 3" + typeJoin
                + " left join idpropri p on p.pkid = b.fk_propri left join idavanza s on s.pkid = b.fk_avanza"
              : "join tratte_inf b on b.code_tratta = a.code and b.source != 3" + typeJoin
                + " left join idproprietario_all p on p.pkid = b.fk_proprietario"
                + " left join IDstato s on s.pkid = b.fk_stato")
        + " where a.source != 3");
    if (typed)
        q.where(ab ? "b.scheda = ?" : "b.fk_categoria_inf = ?", [Number(type)]);
    if (chosen(owner))
        q.where(ab ? "b.fk_propri = ?" : "b.fk_proprietario = ?", [Number(owner)]);
    var c = clean(code);
    if (c !== "") {
        if (ab)
            q.where("(a.code = ? or b.shp_id = ?)", [c, c]);
        else
            q.where("a.code = ?", [c]);
    }
    q.sql += " order by a.code";
    return { sql: q.sql, params: q.params, typeHidden: typed };
}

// Whether the node type is the building form: 27 or 13 in format 0, 0 in format 1.
function isBuildingType(format, type) {
    if (!chosen(type))
        return false;
    var t = Number(type);
    return format === 1 ? t === 0 : (t === 27 || t === 13);
}

// Nodes and house numbers: fields {code, name, address, number} (only the visible ones are
// given); {sql, params, buildings, typeHidden}.
function civicoQuery(format, type, fields) {
    var ab = format === 1;
    var typed = chosen(type);
    var buildings = isBuildingType(format, type);
    var columns;
    if (buildings)
        columns = "a.pkid as pick, a.pkid as open, a.code as code, null as tipo, a.indirizzo as indirizzo, "
            + "a.civico as civ, " + (ab ? "b.ebw_totale" : "b.etichetta") + " as ui, s.descr as avanz, "
            + (ab ? "null" : "b.etichetta") + " as nome";
    else
        columns = "a.pkid as pick, a.pkid as open, a.code as code, c.descr as tipo, null as indirizzo, "
            + "null as civ, null as ui, s.descr as avanz, " + (ab ? "b.label" : "b.etichetta") + " as nome";
    var q = new Query(
        "select " + columns + " from nodi_pt a "
        + (ab ? "join nodi_inf_ab b on b.code_node = a.code and b.source != 3"
                + " left join IDSCHEDA_NODI c on c.pkid = b.scheda left join idavanza s on s.pkid = b.fk_avanza"
              : "join nodi_inf b on b.code_node = a.code and b.source != 3"
                + " left join idcategoria_nodo c on c.pkid = b.fk_categoria_nodo"
                + " left join IDstato s on s.pkid = b.fk_stato")
        + " where a.source != 3");
    if (typed)
        q.where(ab ? "b.scheda = ?" : "b.fk_categoria_nodo = ?", [Number(type)]);
    var code = clean(fields.code);
    if (code !== "") {
        if (ab)
            q.where("(a.code = ? or b.shp_id = ?)", [code, code]);
        else
            q.where("a.code = ?", [code]);
    }
    var address = clean(fields.address);
    if (address !== "")
        q.like("a.indirizzo", address);
    var name = clean(fields.name);
    if (name !== "")
        q.like(ab ? "upper(b.label)" : "upper(b.etichetta)", name);
    var number = clean(fields.number);
    if (number !== "")
        q.like("a.civico", number);
    q.sql += " order by a.code";
    return { sql: q.sql, params: q.params, buildings: buildings, typeHidden: typed };
}

function grafoQuery(code) {
    var q = new Query("select a.pkid as pick, a.code as code, a.notes as tipo, a.stato as stato from grafo a "
                      + "where a.source != 3");
    var c = clean(code);
    if (c !== "")
        q.like("a.code", c);
    q.sql += " order by a.code";
    return { sql: q.sql, params: q.params };
}

// A combo's entries: the no-filter entry, then the decode rows.
function comboEntries(first, rows) {
    var list = [{ text: first, value: NO_FILTER }];
    for (var i = 0; i < rows.length; ++i)
        list.push({ text: rows[i].descr, value: Number(rows[i].pkid) });
    return list;
}
