#pragma once
// Stand-in for the voice-note recorder: registered so that pages can create it; it records
// nothing and says so.

#include <QObject>

class AudioManager : public QObject
{
    Q_OBJECT
public:
    explicit AudioManager(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE bool isAvailable() const { return false; }
};
