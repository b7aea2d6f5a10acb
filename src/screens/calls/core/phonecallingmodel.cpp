#include "screens/calls/phonecallingmodel.h"

#include <utility>

#include "bridge/meetinginsidemanager.h"
#include "shell/localizedstrings.h"

namespace calls {

std::optional<std::string> PhoneCallingModel::StatusTextKey(int64_t callStatus) {
  switch (callStatus) {
    case 800:
    case 816:
      return "phoneCallCallingUnavailable";
    case 801:
    case 810:
      return "phoneCallCallingSuccess";
    case 803:
      return "phoneCallCallingPhoneNumberError";
    case 808:
      return "phoneCallCompanyNotEnough";
    case 809:
      return "phoneCallNetNotEnough";
    case 811:
      return "phoneCallNoServer";
    case 812:
      return "未授权电话呼叫";
    case 813:
      return "未配置电话网关";
    case 814:
      return "房间锁定被拒绝呼叫登录";
    case 815:
      return "房间人数已满";
    default:
      return std::nullopt;
  }
}

PhoneCallingModel::PhoneCallingModel(PhoneCallingPorts ports, std::function<std::string(const std::string&)> localize)
    : ports_(std::move(ports)), localize_(std::move(localize)) {}

PhoneCallingModel::~PhoneCallingModel() = default;

std::string PhoneCallingModel::Text(const std::string& key) const {
  return localize_ ? localize_(key) : shell::LocalizedStrings::CommonString(key);
}

void PhoneCallingModel::setModels(std::vector<PhoneCallModel> models) {
  models_ = std::move(models);
  callUserInfoArray_.clear();
  for (const PhoneCallModel& m : models_) {
    bridge::CallUserInfoObj record;
    record.strNickName = m.name;
    record.strPhoneNumber = m.phoneNumber;
    callUserInfoArray_.push_back(std::move(record));
  }
}

std::string PhoneCallingModel::iconImage() const { return models_.size() == 1 ? "call_user" : "call_group_user"; }

int PhoneCallingModel::nameFontSize() const { return models_.size() == 1 ? 21 : 16; }

std::string PhoneCallingModel::nameText() const {
  std::string line;
  for (size_t i = 0; i < models_.size(); ++i) {
    if (i) line += ", ";
    line += models_[i].name;
  }
  return line;
}

std::string PhoneCallingModel::waitingText() const { return Text("phoneCallWaiting"); }

void PhoneCallingModel::start(bridge::MeetingInsideManager& hub) {
  if (started_ || closed_) return;
  started_ = true;
  subscriptions_.push_back(
      hub.signalOnCallInvitationMsg.Subscribe([this](const std::vector<bridge::CallUserInfoObj>& records) {
        for (const bridge::CallUserInfoObj& r : records)
          if (closed_ || handleStatus(r)) break;
      }));
  subscriptions_.push_back(hub.signalOnStateMsg.Subscribe([this](const bridge::CallUserInfoObj& r) {
    if (!closed_) handleStatus(r);
  }));
  if (ports_.writeCallInvitation) ports_.writeCallInvitation(callUserInfoArray_);
  countDown();
}

bool PhoneCallingModel::handleStatus(const bridge::CallUserInfoObj& record) {
  if (closed_) return false;
  const std::optional<std::string> key = StatusTextKey(record.callStatus);
  if (!key) return false;
  dismissWithMessage(Text(*key));
  return true;
}

void PhoneCallingModel::countDown() {
  if (closed_) return;
  if (++timeCount_ == kTimeOutTick) {
    if (ports_.showTip) ports_.showTip(Text("phoneCallCallingUnavailable"));
    hangup();
  }
}

void PhoneCallingModel::hangup() {
  if (closed_) return;
  const bool online = ports_.isEnableInterNet ? ports_.isEnableInterNet() : true;
  if (!online) return dismissWithMessage(Text("noInternetTip"));
  if (ports_.writeHangup) ports_.writeHangup(callUserInfoArray_);
  dismissWithMessage(std::nullopt);
}

void PhoneCallingModel::dismissWithMessage(std::optional<std::string> text) {
  if (closed_) return;
  closed_ = true;
  // Later statuses change nothing: the subscriptions end with the screen.
  for (auto& s : subscriptions_) s.Dispose();
  if (ports_.dismiss) ports_.dismiss(std::move(text));
}

}  // namespace calls
