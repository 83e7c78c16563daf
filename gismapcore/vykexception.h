#pragma once

#include <QByteArray>
#include <QException>
#include <QString>

namespace vyk {

// Misuse of a map-engine object. The message is a fixed text beginning
// "Error on <operation>: ".
class VykException : public QException
{
public:
    explicit VykException(const QString& message) : m_message(message.toUtf8()) {}
    VykException(const VykException&) = default;
    VykException& operator=(const VykException&) = default;
    ~VykException() override = default;

    const char* what() const noexcept override { return m_message.constData(); }
    void raise() const override { throw *this; }
    VykException* clone() const override { return new VykException(*this); }

private:
    QByteArray m_message;
};

} // namespace vyk
