#pragma once
// The update service's reply as the update check hands it on.
#include <rapidjson/document.h>

#include "services/frontservice.h"

namespace services {

// The members of a JSON object reply, each as text: texts as they are,
// truth values "1" and "0", integers in decimal, null as "", other values
// as compact JSON. Nothing for a reply that is no object.
MeetingFrontService::UpdateInformation UpdateInformationFromReply(const rapidjson::Value& reply);

}  // namespace services
