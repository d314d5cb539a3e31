#pragma once
// One raw parameter row of an effect slot card: the name, the value with its unit, and a 0…1
// fader mapped onto the parameter's range by its slider law. The two kinds differ only in where
// the value comes from and goes to: a plug-in's parameter (AUv3ParamRowModel) or a built-in
// unit's parameter through the chain (V2ParamRowModel).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Tavrel/engine/UnitTypes.h"
#include "platform/units/Parameters.h"

namespace tavrel {

class ParamRowModel {
public:
    virtual ~ParamRowModel() = default;

    // ---- What the row shows; main thread, like everything below.
    virtual std::string name() const = 0;
    virtual std::optional<std::string> unitText() const = 0;
    virtual float min() const = 0;
    virtual float max() const = 0;
    virtual ParamScale scale() const = 0;
    float value() const { return value_; }
    bool loaded() const { return loaded_; }
    // "0.50 dB"; "0.50" without a unit text.
    std::string valueText() const;
    // A range with max ≤ min has no fader: the value can't be changed from the row.
    bool hasFader() const { return max() > min(); }
    // Only a linear law across 0 is drawn from the centre.
    bool bipolar() const { return scale() == ParamScale::linear && min() < 0 && max() > 0; }
    float position() const { return paramPosition(scale(), value_, min(), max()); }
    // Where a double tap goes; none when the row has no target yet.
    virtual std::optional<float> defaultPosition() const = 0;

    // ---- Actions.
    // Each time the row comes on screen: reads the parameter; from then on changes are written.
    virtual void appear() = 0;
    // A drag or a double tap: the value under the position, written once the row has appeared.
    void setPosition(float position);
    // Each drawing while on screen, once the row has appeared: the value the unit holds now, so
    // a change from the plug-in's own editor, a knob or the unit itself shows, and a drag starts
    // from it.
    void follow();

protected:
    virtual void write(float value) = 0;
    // The unit's current value; none when it can't be read (the row keeps what it shows).
    virtual std::optional<float> read() const = 0;
    float value_ = 0;
    bool loaded_ = false;
};

// A parameter of a built-in unit in `slot`, read and written through the chain.
class V2ParamRowModel final : public ParamRowModel {
public:
    // `chain` must outlive the row.
    V2ParamRowModel(InputFXChain& chain, int slot, FXV2Param param);

    std::string name() const override { return param_.name; }
    std::optional<std::string> unitText() const override { return param_.unitLabel; }
    float min() const override { return param_.min; }
    float max() const override { return param_.max; }
    ParamScale scale() const override { return param_.scale; }
    std::optional<float> defaultPosition() const override;
    void appear() override;
    uint32_t id() const { return param_.id; }
    // The card reads the parameter list again each time it draws.
    void update(FXV2Param param) { param_ = std::move(param); }

private:
    void write(float value) override;
    std::optional<float> read() const override;
    InputFXChain& chain_;
    const int slot_;
    FXV2Param param_;
};

// A plug-in parameter, read and written on the unit. The unit is held weakly: an unloaded
// slot's unit is never kept alive by a row, and a row of a gone unit reads and writes nothing.
class AUv3ParamRowModel final : public ParamRowModel {
public:
    AUv3ParamRowModel(std::weak_ptr<units::AudioUnitV3> unit, units::ParameterInfo info);

    std::string name() const override { return info_.name; }
    std::optional<std::string> unitText() const override;
    float min() const override { return info_.minValue; }
    float max() const override { return info_.maxValue; }
    ParamScale scale() const override { return paramScale(info_.flags, info_.unit); }
    // The value first seen on screen, not the plug-in's default.
    std::optional<float> defaultPosition() const override;
    void appear() override;
    uint64_t address() const { return info_.address; }
    // The range is read again at each drawing.
    void update(units::ParameterInfo info) { info_ = std::move(info); }

private:
    void write(float value) override;
    std::optional<float> read() const override;
    std::weak_ptr<units::AudioUnitV3> unit_;
    units::ParameterInfo info_;
    std::optional<float> initial_;
};

}  // namespace tavrel
