#include "Ky/KyPsResponseModel.h"

namespace Ky {

// Their functors come with the particle responses; until then they respond to nothing.
KyPsStdResponseModel::KyPsStdResponseModel() = default;
KyPsStdResponseModel::~KyPsStdResponseModel() = default;
KyPsSphResponseModel::KyPsSphResponseModel() = default;
KyPsSphResponseModel::~KyPsSphResponseModel() = default;
KyPsPBResponseModel::KyPsPBResponseModel() = default;
KyPsPBResponseModel::~KyPsPBResponseModel() = default;

}  // namespace Ky
