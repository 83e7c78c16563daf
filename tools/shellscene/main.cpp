#include <QUrl>

#include "startup.h"

// Usage: kv-shellscene home|drawer|login|nodoprezzo|trattaprezzo
int main(int argc, char* argv[])
{
    return runApplication(argc, argv, QUrl::fromLocalFile(QStringLiteral(KV_SHELL_SCENE)));
}
