#include "host/data/providersource.h"

ProviderSource::~ProviderSource() = default;
