#pragma once
// The addresses on which the session manager accepts peers: UDP sockets that
// receive session requests and datagrams, and TCP listen sockets whose
// accepted connections carry session requests.
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "framework/wnotify.h"

struct IWNetwork;

inline constexpr uint16_t LISTEN_TYPE_TCP = 1;
inline constexpr uint16_t LISTEN_TYPE_UDP = 2;

class CListenManager {
 public:
  struct ListenItem {
    uint32_t ip = 0;  // network order, 0 = any
    uint16_t port = 0;
    uint16_t type = 0;
    std::vector<uint32_t> socks;
    uint32_t id = 0;
    uint32_t flag = 0;
    WBASE_NOTIFY notify{};
  };

  CListenManager() = default;
  CListenManager(const CListenManager&) = delete;
  CListenManager& operator=(const CListenManager&) = delete;

  bool Start(IWNetwork* network, IComponentFactory* factory);
  uint32_t UdpListen(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag);
  uint32_t TcpListen(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag);
  HRESULT StopUdpListen(uint32_t id);
  HRESULT StopTcpListen(uint32_t id);
  void CloseAll();
  // A UDP socket with no session closed: true when an item held it; *flag
  // receives that item's re-listen flag.
  bool OnUdpSockClosed(uint32_t sock, uint32_t* flag);
  void OnTcpListenFailed(uint32_t sock);
  // The socket of the UDP listen id when the item holds exactly one, else 0.
  uint32_t GetUdpListenSock(uint32_t id, uint32_t* flag);
  void RetryFailedListens();
  HRESULT GetListenAddrLink(char* text, uint32_t* len, int32_t tcp, int32_t udp);

  size_t ActiveCount();
  size_t RetryCount();

 private:
  // Opens the socket of an item; 0 on failure.
  uint32_t OpenUdp(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag);
  uint32_t OpenTcp(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag);
  uint32_t OpenSock(uint16_t type, uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag);
  // Gives a socket of an item of this type back to the socket layer.
  void CloseSock(uint16_t type, uint32_t sock);
  // Opens the socket and records a new active item; its id, 0 on failure.
  uint32_t Listen(uint16_t type, uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag);
  // Takes the active item out (its sockets into socks); its retry entry goes
  // too when it was active or dropRetryAnyway. False when it was not active.
  bool TakeListen(uint16_t type, uint32_t id, bool dropRetryAnyway, std::vector<uint32_t>* socks);
  // Drops a failed socket from its item (an item left with none waits for a
  // retry) and closes it; false when no item of this type had it.
  bool DropSock(uint16_t type, uint32_t sock, uint32_t* flag);
  void RefreshLocalAddrs();

  std::list<ListenItem> active_;
  std::list<ListenItem> retry_;
  std::vector<std::string> localAddrs_;
  WBASELIB::WLock lock_;
  IWNetwork* network_ = nullptr;
  IComponentFactory* factory_ = nullptr;
  uint32_t idCounter_ = 1;
};
