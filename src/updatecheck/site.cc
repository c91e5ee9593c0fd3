// The build's release site; the values come from the build settings of this folder.
#include "updatecheck/updatecheck.h"

namespace mq::updatecheck {

ReleaseSite BuiltInSite() {
  return ReleaseSite{MQ_UPDATE_MANIFEST_URL, MQ_RELEASE_PAGE_HOST, MQ_RELEASES_PATH};
}

}  // namespace mq::updatecheck
