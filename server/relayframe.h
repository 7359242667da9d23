#pragma once
// What arrives on a relay link, parsed apart from the socket: scrambled frames
// ("C_LINK0.5", "U_LINK0.5") and the node's plain mark answers, six header
// lines "C_T", byte count, feature code, mark, tag, "#" and then the bytes.
// The geometry and the answers' layout are the common transfer wire's.
#include "common/transfer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <cstdint>

namespace zv::server {

struct RelayInput {
    enum Status { Incomplete, Frame, MarkData, Bad } status = Incomplete;
    qsizetype consumed = 0;   // bytes to drop from the front of the buffer
    QStringList fields;       // Frame: the fields; MarkData: the six header lines
    QByteArray payload;       // MarkData: the bytes after the header
    QString error;            // Bad
};

// Looks at the front of buf. maxFrame bounds a scrambled frame.
RelayInput parseRelayInput(QByteArrayView buf, std::int32_t key, qsizetype maxFrame = 4096);

} // namespace zv::server
