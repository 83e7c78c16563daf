#pragma once

#include <QObject>
#include <QVariantMap>

class EdiModel;

// The project-server client published to QML as `ediServices`. Until the server client is
// built, every network operation answers "not available" (false or an empty result).
class EdiServices : public QObject
{
    Q_OBJECT
public:
    static constexpr int appVersion = 518;

    explicit EdiServices(EdiModel* model, QObject* parent = nullptr);

    // Process-wide set-up and clean-up of the HTTP library.
    static void initHttpLibrary();
    static void cleanupHttpLibrary();

    Q_INVOKABLE bool isSeedOk();
    Q_INVOKABLE bool fetchAPIServer();
    Q_INVOKABLE bool prepareSeed();
    Q_INVOKABLE bool syncDecodes(bool checkDataUpdates = true, QString startingEvent = QString());
    Q_INVOKABLE QVariantMap getProjectUpdate();
    Q_INVOKABLE QString startEdit();
    Q_INVOKABLE int getAppVersion() const { return appVersion; }
    Q_INVOKABLE int getCurrentVersion() const { return m_currentVersion; }
    Q_INVOKABLE void askAndroidPermissions() {}
    Q_INVOKABLE QString notAvailableMessage() const;

    // Stand-ins for the model's login and update download, which come with the server
    // client: both answer at once that no request went out.
    Q_INVOKABLE bool doLoginProject(QString userName, QString userPass, QString reqRole, int reqProject);
    Q_INVOKABLE bool downloadUpdate();
    // Where a downloaded update package is saved; the program never opens it.
    Q_INVOKABLE QString getDownloadedUpdatePath() const;

private:
    EdiModel* m_model; // not owned
    QString m_apiUser;
    QString m_apiPassword;
    int m_currentVersion = 0;
};
