/*
 * Lets QML pages run without the real model or server. FakeBase holds the call list, the stubs and
 * the session values, and its two subclasses offer the methods the pages call, nearly all as one
 * line that passes a name, the arguments and a default answer to dispatch. An engine must be set
 * before stubs take effect. Calling reset between tests drops the recorded calls and the stubs, so
 * one test's answers don't reach the next.
 */
#pragma once

#include <QDateTime>
#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QVariant>

// Test doubles for the objects the shell finds in its context (`ediDb`, `ediServices`).
// Every call is recorded; a test replaces the answer of a method with stub(name, fn).
class FakeBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls)
    // Session values the fake model answers from.
    Q_PROPERTY(QVariantMap meta READ meta WRITE setMeta)
public:
    // dispatch needs the engine to turn arguments into script values; while it is null, stubs are
    // ignored and the default answers are returned.
    void setEngine(QJSEngine* engine) { m_engine = engine; }
    QVariantList calls() const { return m_calls; }
    QVariantMap meta() const { return m_meta; }
    // Replaces the whole map, so keys missing from the new value are gone. The property has no
    // change signal, and a binding on it doesn't update.
    void setMeta(const QVariantMap& value) { m_meta = value; }

    // A second stub for the same name replaces the first. The name is matched as text against the
    // one passed to dispatch, so a misspelt name is accepted here and never has an effect.
    Q_INVOKABLE void stub(const QString& name, const QJSValue& fn) { m_stubs.insert(name, fn); }
    Q_INVOKABLE int callCount(const QString& name) const;
    Q_INVOKABLE QVariantList lastArgs(const QString& name) const;
    // Virtual so that a call from QML also clears what a subclass adds. The base version leaves
    // meta as it is, while FakeEdiDb empties it too.
    Q_INVOKABLE virtual void reset();

protected:
    QVariant dispatch(const QString& name, const QVariantList& args, const QVariant& answer);
    // Protected because FakeEdiDb reads and writes it directly in its metadata and password
    // methods.
    QVariantMap m_meta;

private:
    QJSEngine* m_engine = nullptr; // not owned
    QHash<QString, QJSValue> m_stubs;
    // One map per call, oldest first, with the keys "name" and "args".
    QVariantList m_calls;
};

// The defaults describe a desktop session with an open database, no test mode and no current
// project. Methods return QVariant so that a stub can answer with a value of another type than the
// default.
class FakeEdiDb : public FakeBase
{
    Q_OBJECT
public:
    void reset() override;

    Q_INVOKABLE QVariant getMetadata(QString name);
    // Reads the same entry as getMetadata but as a number: "12" gives 12, and an unset name or
    // text that is no number gives 0.
    Q_INVOKABLE QVariant getMetadata_i(QString name);
    Q_INVOKABLE QVariant setMetadata(QString name, QString value);
    Q_INVOKABLE QVariant getSeed() { return dispatch("getSeed", {}, "TESTSEED"); }
    Q_INVOKABLE QVariant getTestMode() { return dispatch("getTestMode", {}, false); }
    Q_INVOKABLE QVariant isDebug() { return dispatch("isDebug", {}, false); }
    Q_INVOKABLE QVariant isDesktop() { return dispatch("isDesktop", {}, true); }
    Q_INVOKABLE QVariant isDbOpened() { return dispatch("isDbOpened", {}, true); }
    Q_INVOKABLE QVariant getDbProblem() { return dispatch("getDbProblem", {}, QString()); }
    Q_INVOKABLE QVariant getIsObsolete() { return dispatch("getIsObsolete", {}, false); }
    Q_INVOKABLE QVariant getLastReleasePath() { return dispatch("getLastReleasePath", {}, QString()); }
    Q_INVOKABLE QVariant downloadUpdate() { return dispatch("downloadUpdate", {}, true); }
    Q_INVOKABLE QVariant switchToTest() { return dispatch("switchToTest", {}, false); }
    Q_INVOKABLE QVariant switchToProd() { return dispatch("switchToProd", {}, false); }
    // The true answer is all that happens here: loginCompleted is not emitted, so a test that
    // needs the outcome has to raise that signal itself.
    Q_INVOKABLE QVariant doLoginProject(QString user, QString pass, QString role, int project)
    {
        return dispatch("doLoginProject", {user, pass, role, project}, true);
    }
    // Gives the caller's default back, so a page shows the text it passed in unless a stub
    // supplies a decoded one.
    Q_INVOKABLE QVariant decoValue(QString table, int pkid, QString defVal, bool doLock)
    {
        return dispatch("decoValue", {table, pkid, defVal, doLock}, defVal);
    }
    Q_INVOKABLE QVariant decoGet(QString table) { return dispatch("decoGet", {table}, QVariantList()); }
    // The as-built duct panel's record (a new duct by default) and its save.
    Q_INVOKABLE QVariant getformTratteTubiAbItem(QString tuboCode, bool originalMode)
    {
        return dispatch("getformTratteTubiAbItem", {tuboCode, originalMode},
                        QVariantMap{{QStringLiteral("rec_found"), false}, {QStringLiteral("pkid"), 0}});
    }
    Q_INVOKABLE QVariant setformTratteTubiAbItem(QVariantMap toSave)
    {
        return dispatch("setformTratteTubiAbItem", {toSave}, true);
    }
    Q_INVOKABLE QVariant decoGetFilter(QString table, QString cond)
    {
        return dispatch("decoGetFilter", {table, cond}, QVariantList());
    }
    Q_INVOKABLE QVariant decoGetProprietari(int ammin, int visibility, QString filter)
    {
        return dispatch("decoGetProprietari", {ammin, visibility, filter}, QVariantList());
    }
    Q_INVOKABLE QVariant decoGetComuneCorrenteNt2()
    {
        return dispatch("decoGetComuneCorrenteNt2", {}, QVariantList());
    }
    // Project 0 goes with the record of describeCurrentProject, which says found = false by
    // default. A test with an open project has to stub both to keep them in step.
    Q_INVOKABLE QVariant getCurrentNetProject() { return dispatch("getCurrentNetProject", {}, 0); }
    Q_INVOKABLE QVariant getCurrentNetProjectFormato() { return dispatch("getCurrentNetProjectFormato", {}, 1); }
    Q_INVOKABLE QVariant getCurrentNetProjectVari(bool mainIfEmpty)
    {
        return dispatch("getCurrentNetProjectVari", {mainIfEmpty}, QString());
    }
    Q_INVOKABLE QVariant describeCurrentProject();
    Q_INVOKABLE QVariant hasUpdates(bool force) { return dispatch("hasUpdates", {force}, false); }
    Q_INVOKABLE QVariant isProjectDownloadIncomplete() { return dispatch("isProjectDownloadIncomplete", {}, false); }
    // Goes through dispatch although nothing is returned, so that the call is recorded and a stub
    // can still run for its side effects.
    Q_INVOKABLE void resetExportPhotoPath() { dispatch("resetExportPhotoPath", {}, QVariant()); }
    Q_INVOKABLE QVariant nt2Prefix(QString folder) { return dispatch("nt2Prefix", {folder}, QString()); }
    // Returns the result directly, while exportDataStart returns true and sends the result by
    // signal. The two have separate stubs, since dispatch gets a different name from each.
    Q_INVOKABLE QVariant exportData(int formato, int filtro, QString folder, bool subfolder, int epsg, QString prefix)
    {
        return dispatch("exportData", {formato, filtro, folder, subfolder, epsg, prefix}, QString());
    }
    // The outcome of an export started here comes as exportDataFinished, as from the model.
    Q_INVOKABLE QVariant exportDataStart(int formato, int filtro, QString folder, bool subfolder, int epsg,
                                         QString prefix);
    Q_INVOKABLE QVariant lastExportError() { return dispatch("lastExportError", {}, QString()); }
    Q_INVOKABLE QVariant getDtSyncLocal(QString name, bool isUtc);
    Q_INVOKABLE QVariant canRememberPassword() { return dispatch("canRememberPassword", {}, true); }
    // The three password methods share m_secrets. After remembering a password, recallPassword
    // returns it for that user; after forgetPassword, or for an unknown user, it returns empty
    // text.
    Q_INVOKABLE QVariant rememberPassword(QString user, QString pass);
    Q_INVOKABLE QVariant recallPassword(QString user);
    Q_INVOKABLE void forgetPassword(QString user);

    // The price-lot page asks for the lots when it is shown.
    Q_INVOKABLE QVariant computoAskLotti() { return dispatch("computoAskLotti", {}, true); }

signals:
    // Of these signals the fake itself emits only exportDataFinished. The others are raised from
    // the test, which can call a signal like a method.
    void loginCompleted(bool isOk, QString errorMessage);
    void updateReady(bool isOk, QString errorMessage);
    void downloadRunning(qlonglong ist, qlonglong max);
    void lottiReady(bool isOk, QString errorMessage);
    void exportDataFinished(QString result);
    void computoTestFinished(QVariantMap outcome);

private:
    // Password by user name, held in memory only and emptied by reset.
    QHash<QString, QString> m_secrets;
};

// Keeps no state beyond the base, so the answers don't depend on earlier calls and the inherited
// reset is enough.
class FakeEdiServices : public FakeBase
{
    Q_OBJECT
public:
    Q_INVOKABLE QVariant isSeedOk() { return dispatch("isSeedOk", {}, true); }
    Q_INVOKABLE QVariant dialogStartFolder(QString stored, QString standard)
    {
        // Answers with the stored folder even when it is empty; standard is recorded but not used
        // as a fallback.
        return dispatch("dialogStartFolder", {stored, standard}, stored);
    }
    Q_INVOKABLE QVariant fetchAPIServer() { return dispatch("fetchAPIServer", {}, false); }
    Q_INVOKABLE QVariant prepareSeed() { return dispatch("prepareSeed", {}, false); }
    Q_INVOKABLE QVariant getAppVersion() { return dispatch("getAppVersion", {}, 518); }
    Q_INVOKABLE QVariant getCurrentVersion() { return dispatch("getCurrentVersion", {}, 0); }
    Q_INVOKABLE QVariant getProjectUpdate()
    {
        // The map holds only allok, so a page that reads another key gets undefined unless a stub
        // fills it in.
        return dispatch("getProjectUpdate", {}, QVariantMap{{"allok", false}});
    }
    Q_INVOKABLE QVariant startEdit() { return dispatch("startEdit", {}, QString()); }
    Q_INVOKABLE void askAndroidPermissions() { dispatch("askAndroidPermissions", {}, QVariant()); }
    // Returns its text without dispatch, so it leaves no entry in calls and a stub has no effect
    // on it.
    Q_INVOKABLE QVariant notAvailableMessage() { return QStringLiteral("Non disponibile"); }
    Q_INVOKABLE void openDownloadedUpdate() { dispatch("openDownloadedUpdate", {}, QVariant()); }
    Q_INVOKABLE QVariant getDownloadedUpdatePath()
    {
        return dispatch("getDownloadedUpdatePath", {}, QStringLiteral("/home/u/Downloads/KVCOLL_update.zip"));
    }
    // Only records the value. It doesn't change what getSyncCanGo answers, which needs its own
    // stub.
    Q_INVOKABLE void setSyncProjectStatusUpdated(bool value) { dispatch("setSyncProjectStatusUpdated", {value}, QVariant()); }
    Q_INVOKABLE QVariant getSyncCanGo() { return dispatch("getSyncCanGo", {}, false); }
    Q_INVOKABLE QVariant lastFailure() { return dispatch("lastFailure", {}, QString()); }
    Q_INVOKABLE QVariant serverAddress() { return dispatch("serverAddress", {}, QStringLiteral("https://server.example")); }
    Q_INVOKABLE QVariant retryFirstStart() { return dispatch("retryFirstStart", {}, false); }
    Q_INVOKABLE QVariant syncDecodes() { return dispatch("syncDecodes", {}, true); }
    Q_INVOKABLE QVariant syncLotto() { return dispatch("syncLotto", {}, false); }
    Q_INVOKABLE QVariant downloadPhotosCount() { return dispatch("downloadPhotosCount", {}, 1); }
    Q_INVOKABLE QVariant downloadPhotosDo(int step) { return dispatch("downloadPhotosDo", {step}, true); }
    Q_INVOKABLE QVariant syncPhotoCount() { return dispatch("syncPhotoCount", {}, 1); }
    Q_INVOKABLE QVariant syncPhotoDo(int step) { return dispatch("syncPhotoDo", {step}, true); }
    // The count and the step method are independent: downloadDo answers true for any step, even
    // beyond 21, and doesn't emit downloadNext.
    Q_INVOKABLE QVariant downloadCount() { return dispatch("downloadCount", {}, 21); }
    Q_INVOKABLE QVariant downloadDo(int step) { return dispatch("downloadDo", {step}, true); }
    Q_INVOKABLE QVariant downloadRefusal() { return dispatch("downloadRefusal", {}, QString()); }
    Q_INVOKABLE QVariant downloadProjectSetParameters(int pkid, QString code, QString descr, QDateTime dtLoad,
                                                      int workmode, int editmode, int status, int ext_id, int id_prov,
                                                      QString istatc, int formato, QString code_vari, bool confirmed)
    {
        // The arguments are recorded in the order of the declaration, so in lastArgs the pkid is
        // at index 0, formato at 10 and confirmed at 12. The default answer is false, so a test of
        // a successful download has to stub it.
        return dispatch("downloadProjectSetParameters",
                        {pkid, code, descr, dtLoad, workmode, editmode, status, ext_id, id_prov, istatc, formato,
                         code_vari, confirmed},
                        false);
    }

signals:
    // No method of this class emits these signals; a test raises them to move a page from one step
    // to the next.
    void syncEvent(QString displayText);
    void syncPhotoNext();
    void downloadEvent(QString displayText);
    void downloadNext();
};
