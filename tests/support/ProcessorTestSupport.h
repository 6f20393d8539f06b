#pragma once

// Small helpers for tests that drive a real processor.

#include "engine/MeridonProcessor.h"

namespace travone::test
{

/** Sets a parameter to a raw (denormalised) value and tells the host, as an edit does. */
inline void setRaw (meridon::MeridonProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    jassert (param != nullptr);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

} // namespace travone::test
