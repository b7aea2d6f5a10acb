#include "framework/uithreadmsg.h"

#include <memory>

#include "platform/mainloop.h"

UIThreadMsgHandler::UIThreadMsgHandler(MsgHandler* handler, platform::MainLoop* loop)
    : pMsgHandler(handler), loop_(loop) {}

void UIThreadMsgHandler::AddRef() { refs_.fetch_add(1); }

void UIThreadMsgHandler::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

void UIThreadMsgHandler::sendMsgToMainThread(HandlerMsg* msg) {
  // Each queued delivery holds a reference, so the hop outlives its user
  // until the last queued record has arrived (and been dropped).
  // The reference goes with the queued call, so it is given back whether the
  // call runs or is dropped with the loop.
  AddRef();
  std::shared_ptr<UIThreadMsgHandler> self(this, [](UIThreadMsgHandler* hop) { hop->Release(); });
  loop_->Post([self, msg] { self->handleMsg(msg); });
}

void UIThreadMsgHandler::handleMsg(HandlerMsg* msg) {
  MsgHandler* handler = pMsgHandler.load();
  if (handler == nullptr || msg == nullptr) return;
  if (msg->id == 0) return;
  handler->OnMsg(*msg);
}

UIThreadMsgHandler* CreateUIThreadMsgHandler(MsgHandler* handler, platform::MainLoop* loop) {
  return new UIThreadMsgHandler(handler, loop != nullptr ? loop : &platform::MainLoop::Main());
}

void DestroyUIThreadMsgHandler(UIThreadMsgHandler*& holder) {
  if (holder == nullptr) return;
  holder->pMsgHandler.store(nullptr);
  holder->Release();
  holder = nullptr;
}

void PostToUIThread(UIThreadMsgHandler* holder, HandlerMsg* msg) {
  if (holder != nullptr) holder->sendMsgToMainThread(msg);
}

