/*
 * Builds the shared client state from the program directory and the deployment settings, and
 * starts the general stopwatch.
 */
#include "client/core/clientstate.h"

#include "platform/paths.h"

namespace zv::client {

// installDirectory is declared after programDirectory, so it starts as the same path with its
// trailing slash.
ClientState::ClientState(const QString &programDirectory_, const DeployConfig &deploy_,
                         platform::StopwatchTable::Clock clock)
    : programDirectory(platform::withTrailingSlash(programDirectory_)),
      installDirectory(programDirectory),
      deploy(deploy_),
      serverAddress(deploy_.serverAddress),
      serverHost(deploy_.serverHost),
      firstDetectionServer(deploy_.serverHost),
      serverTcpPort(deploy_.tcpPort),
      serverUdpPort(deploy_.udpPort),
      downloadFolder(platform::defaultDownloadFolder()),
      stopwatches(std::move(clock))
{
    // Started here, so waits measured with stopwatches.general() count from the state's creation.
    stopwatches.start(platform::StopwatchTable::kGeneral);
}

} // namespace zv::client
