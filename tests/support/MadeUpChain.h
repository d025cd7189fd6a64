#pragma once

// A chain of folders on the made-up server (see sftp-made-up-trees), with a service logged in to it, and its
// download to a local folder.
#include "Korvane/SFTP/Engine/DirectoryTransfer.h"
#include "Korvane/SFTP/Engine/SFTPService.h"
#include "support/RunTask.h"
#include "support/SFTPKeyLogin.h"
#include "support/SshTestPeers.h"
#include "support/SshdEnvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

// `levels` folders of `nameLength`-byte names, `files` empty files at its bottom and `filesAbove` in every folder above
// it. With a `roundsFolder`, the made-up server answers behind the filter that holds its answers (sftp-holds-answers),
// which writes the rounds and takes its rules there.
struct MadeUpChain {
    MadeUpChain(const SshdEnvironment &sshd, int levels, int nameLength, int files, int filesAbove = 0,
                const QString &roundsFolder = {})
        : server(sshd, {QStringLiteral("Subsystem sftp /usr/bin/python3 ") +
                        (roundsFolder.isEmpty() ? QString()
                                                : SshTestPeers::answerHoldingSftpServer(sshd, roundsFolder) +
                                                      QStringLiteral(" 0.002 /usr/bin/python3 ")) +
                        SshTestPeers::madeUpTreesSftpServer(sshd)})
        , service(SFTPKeyLogin::connect(sshd, server.port(), folder.filePath(QStringLiteral("known_hosts"))))
        , target(folder.filePath(QStringLiteral("ziel")))
    {
        item.name = QStringLiteral("kette-") + QString::number(levels) + QLatin1Char('-') +
                    QString::number(nameLength) + QLatin1Char('-') + QString::number(files);
        if (filesAbove > 0)
            item.name += QLatin1Char('-') + QString::number(filesAbove);
        item.path = QLatin1Char('/') + item.name;
        item.kind = FileItemKind::directory;
        QDir().mkpath(target);
    }
    // Far below, beyond the length of a path the system takes: removed relative to each folder.
    ~MadeUpChain() { service->removeLocal(target + QLatin1Char('/') + item.name); }

    DirectoryTransferResult download(const DirectoryProgress &progress)
    {
        return runTask(service->downloadDirectory(item, target, progress, {}, transferred));
    }

    QTemporaryDir folder;
    SshTestPeers::DerivedSshd server;
    std::unique_ptr<SFTPService> service;
    const QString target;
    FileItem item;
    std::shared_ptr<RemoteTreeTransferred> transferred = std::make_shared<RemoteTreeTransferred>();
};
