#pragma once
// Every verb the client, the serving node and the servers speak, spelt once.
// "s_send_key", which framing itself recognises, is kSendKeyVerb in
// common/framing.h.
#include <QString>

namespace zv::verb {

// --- Client to central server, control channel -----------------------------
inline const QString kLogin = QStringLiteral("U_LOGIN0.3");
inline const QString kRegister = QStringLiteral("U_REGISTER0.5");
inline const QString kHeartbeat = QStringLiteral("U_HAND0.5");
inline const QString kUpdateUserData = QStringLiteral("U_UPDATEUSERDATE0.5");
inline const QString kNewPassword = QStringLiteral("U_NEWPASS0.5");
inline const QString kFeedback = QStringLiteral("U_FEEDBACK0.5");
inline const QString kSearch = QStringLiteral("U_SEARCH0.5");
inline const QString kDownloaded = QStringLiteral("U_DOWNLOADED0.5");
inline const QString kAskNewPort = QStringLiteral("U_ASKFOR_NEWPORT0.5");
inline const QString kAskBinding = QStringLiteral("U_ASKFOR_BINDING0.5");
inline const QString kAskRelay = QStringLiteral("U_ASKFOR_T0.5");

// --- Central server to client ---------------------------------------------
inline const QString kLoginReply = QStringLiteral("s_u_login_reply0.5");
inline const QString kRegisterReply = QStringLiteral("s_u_register_reply0.5");
inline const QString kSearchReply = QStringLiteral("s_u_search_reply0.5");
inline const QString kUsSearchReply = QStringLiteral("s_u_us_search_reply0.5");
inline const QString kPointsUpdate = QStringLiteral("s_u_jifen_update0.5");
inline const QString kReplyNewPort = QStringLiteral("s_reply_newport0.5");
inline const QString kReplyBinding = QStringLiteral("s_reply_binding0.5");
inline const QString kReplyRelay = QStringLiteral("s_reply_t0.5");     // also to the node

// --- Serving node and central server, control channel ---------------------
inline const QString kNodeFirstLogin = QStringLiteral("CF_LOGIN0.3");
inline const QString kNodeLogin = QStringLiteral("CC_LOGIN0.3");
inline const QString kNodeFirstLoginReply = QStringLiteral("s_cf_login_reply0.5");
inline const QString kNodeLoginReply = QStringLiteral("s_cc_login_reply0.5");
inline const QString kNodeHeartbeat = QStringLiteral("C_HAND0.5");
inline const QString kIndexUpdate = QStringLiteral("C_UPDATE0.5");
inline const QString kIndexUpdateReply = QStringLiteral("s_c_update_reply0.5");
inline const QString kNodeExit = QStringLiteral("s_c_exit0.5");

// --- UDP to the central server: endpoint registration, NAT detection -------
inline const QString kUdpLogin = QStringLiteral("C_UDP_LOGIN_TYPE0.5");
inline const QString kPortUpdateOk = QStringLiteral("s_port_update_ok0.5");
inline const QString kChangeRequest = QStringLiteral("U_CHANGE_REQUEST0.5");
inline const QString kChangeIpPort = QStringLiteral("U_CHANGE_IP_PORT0.5");
inline const QString kChangePort = QStringLiteral("U_CHANGE_PORT0.5");
inline const QString kNodeChangeRequest = QStringLiteral("C_CHANGE_REQUEST0.5");
inline const QString kNodeChangeIpPort = QStringLiteral("C_CHANGE_IP_PORT0.5");
inline const QString kNodeChangePort = QStringLiteral("C_CHANGE_PORT0.5");
inline const QString kReChangeRequest = QStringLiteral("s_re_change_request0.5");
inline const QString kReChangeIpPort = QStringLiteral("s_re_change_ip_port0.5");
inline const QString kReChangePort = QStringLiteral("s_re_change_port0.5");

// --- Hole punching and the UDP transfer (downloader, node, server) --------
inline const QString kP2PAskFor = QStringLiteral("U_P2PASKFOR0.5");       // + "address:port", to the server
inline const QString kP2PAskForNode = QStringLiteral("s_p2paskfor0.5");   // + "address:port", server to node
inline const QString kP2PHoling = QStringLiteral("C_P2PHOLING0.5");
inline const QString kP2PHole = QStringLiteral("U_P2PHOLE0.5");
inline const QString kP2PSuccess = QStringLiteral("C_P2PSUCCESS0.5");
inline const QString kFileRequest = QStringLiteral("U_P2PFILEREQUEST0.5");
inline const QString kNoFile = QStringLiteral("C_P2PNOFILE0.5");          // + mark
inline const QString kLimit = QStringLiteral("C_P2PLIMIT0.5");            // + mark
inline const QString kReplyTransMark = QStringLiteral("U_REPLYTRANSMARK0.5");
inline const QString kLostNum = QStringLiteral("U_P2PLOSTNUM0.5");
inline const QString kTransMarkEnd = QStringLiteral("U_P2PTRANSMARKEND0.5");
inline const QString kTransEnd = QStringLiteral("U_P2PTRANSEND0.5");
inline const QString kMarker = QStringLiteral("C_P2PFILETRANSMARK0.5");   // + "-" + mark
inline const QString kData = QStringLiteral("C_UDP0.5");                  // the data datagram's first line

// --- Relay links -----------------------------------------------------------
inline const QString kLink = QStringLiteral("U_LINK0.5");                 // client to relay
inline const QString kNodeLink = QStringLiteral("C_LINK0.5");             // node to relay
inline const QString kRelayRequest = QStringLiteral("t_request0.5");      // relay to node
inline const QString kRelayAnswer = QStringLiteral("C_T");                // node to relay, relay to client

} // namespace zv::verb
