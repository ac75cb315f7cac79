// The converters of single action steps, each direction against the descriptors and parameters
// Photoshop and the engine use.
#include <gtest/gtest.h>

#include "atn_steps.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

using namespace test;

// Recorded events are turned into engine steps and engine steps into recorded events, and each
// result is compared as text. An In row goes to imported(), which gets the event name with its
// descriptor; an Out row goes to exported(), which gets a step id with parsed parameters. The two
// check() overloads run the rows, and the helpers between the tests build the descriptors. In
// steps, the texts "unmapped" and "unmapped off" stand for an event that gives no step, so a
// refusal is tested like a result.
struct In {
  // Printed when the comparison fails. Event codes repeat within a table, so the label is what
  // tells one failing row from another.
  const char* what;
  // Either the four-character code with its padding blanks or the long string id: "GsnB" and
  // "gaussianBlur" both reach the same step below.
  std::string_view event;
  Descriptor d;
  // The comparison is on text, so key order and number form count. Keys stand in alphabetical
  // order and whole numbers carry no ".0": a radius of px(4) must be written here as 4.
  const char* steps;
};

// One export case. It has no label of its own, because the id and the parameters together identify
// it in a failure message.
struct Out {
  const char* id;
  // JSON text that check() parses for each row. A step without parameters needs {}, since an empty
  // string is not valid JSON.
  const char* params;
  // In this notation a blank in a code shows as _, a long id stands in single quotes and text in
  // double quotes. An i after a number marks an integer and # introduces a unit, so Dpth=8i is an
  // integer and Rds_=3#Pxl a value in pixels. A step that cannot be exported has its full error
  // message here.
  const char* written;
};

// The row type picks the overload: four fields with a Descriptor in third place make an In, three
// strings make an Out. Import and export rows therefore cannot share one call. EXPECT_EQ lets the
// remaining rows run after a failure.
void check(std::initializer_list<In> cases) {
  for (const In& c : cases) EXPECT_EQ(imported(c.event, c.d), c.steps) << c.what;
}

void check(std::initializer_list<Out> cases) {
  for (const Out& c : cases) EXPECT_EQ(exported(c.id, Value::parse(c.params)), c.written) << c.id << " " << c.params;
}

// Stands for an event recorded without settings. It is an ordinary descriptor, not a null pointer:
// importing "GsnB" with it still gives the blur step, with empty parameters.
Descriptor null() { return event_descriptor(); }

TEST(AtnTables, EventsFindTheirRowsByCodeOrStringIdInTableOrder) {
  // The table sizes are pinned, so a row that is added or lost shows up here. Change the number
  // together with the table.
  EXPECT_EQ(events().size(), 102u);
  EXPECT_EQ(adjustments().size(), 15u);
  // Lookup keys paired with the string id of the row they must reach. A row answers to its code
  // and to its long name, and "cut" is found with and without the padding blank.
  const std::pair<std::string_view, std::string_view> found[] = {
      {"Mdn ", "median"}, {"median", "median"}, {"cut", "cut"}, {"cut ", "cut"}, {"autoColor", "autoColor"},
      {"Mk  ", "make"},   {"trim", "trim"}};
  for (const auto& [event, id] : found) {
    const EventRow* row = event_row(event);
    // ASSERT leaves the test here, because the next line dereferences row and a missing row would
    // crash the whole run.
    ASSERT_TRUE(row) << event;
    EXPECT_EQ(row->string_id, id) << event;
  }
  // The lookup is exact about case: "Mdn " and "median" are found above, "mdn " and "Median" are
  // not. The last key is a name for which the table has no row.
  EXPECT_FALSE(event_row("mdn "));
  EXPECT_FALSE(event_row("Median"));
  EXPECT_FALSE(event_row("colorRange"));
}

TEST(AtnTables, WholeNumbersBecomeIntegers) {
  // The input puts numbers at the top level, in an array and in a nested object, so the conversion
  // has to descend. The quoted "4.0" checks that text which looks like a number stays text.
  Value v = Value::parse(R"({"a":4.0,"b":2.5,"c":1e16,"d":[-3.0,-0.0,7],"e":{"f":255.0},"g":"4.0"})");
  // Works in place: v itself is changed, and the lines below read it again.
  normalise(v);
  // 2.5 keeps its fraction, and -0.0 turns into 0 because an integer has no negative zero.
  EXPECT_EQ(v.dump(), R"({"a":4,"b":2.5,"c":1e+16,"d":[-3,0,7],"e":{"f":255},"g":"4.0"})");
  EXPECT_TRUE(v["a"].is_number_integer());
  // 1e16 is a whole number and yet stays a float, so the conversion stops somewhere below that
  // size. The exact limit is not pinned here.
  EXPECT_TRUE(v["c"].is_number_float());
}

// Steps whose parameters each map to one descriptor item. On import, a missing item or one of the
// wrong type simply leaves its parameter out. An enumeration value without a counterpart refuses
// the whole event, since dropping it would silently change the result.
TEST(AtnFields, FieldRowsReadAndWriteTheirTables) {
  // Where a key repeats, the first item counts even if it is unreadable: "Rds " as text followed
  // by 5 pixels gives no radius at all. Enumeration codes match without their padding, so "Sml"
  // reads as small. The radius of the smart blur may be a plain integer, while the other blur rows
  // carry pixels. A constant row such as "Dspc" ignores whatever its descriptor holds.
  check({
      {"a pixel radius", "GsnB", D("GsnB", {{"Rds ", px(2.5)}}), R"([["filter.blur.gaussianBlur",{"radius":2.5}]])"},
      {"a whole radius", "gaussianBlur", D("null", {{"Rds ", px(4)}}), R"([["filter.blur.gaussianBlur",{"radius":4}]])"},
      {"no descriptor", "GsnB", null(), R"([["filter.blur.gaussianBlur",{}]])"},
      {"the first item only", "Mdn ", D("null", {{"Rds ", txt("5")}, {"Rds ", px(5)}}),
       R"([["filter.noise.median",{}]])"},
      {"an enumeration outside the pairs", "AdNs", D("null", {{"Dstr", enm("Dstr", "Psn ")}}), "unmapped"},
      {"every noise field", "AdNs",
       D("null", {{"Dstr", enm("Dstr", "Gsn ")}, {"Nose", pc(12.5)}, {"Mnch", boolean(true)}, {"FlRs", lng(7)}}),
       R"([["filter.noise.addNoise",{"amount":12.5,"distribution":"gaussian","monochromatic":true,"seed":7}]])"},
      {"a ripple size without its blank", "Rple", D("null", {{"RplS", enm("RplS", "Sml")}, {"Amnt", lng(100)}}),
       R"([["filter.distort.ripple",{"amount":100,"size":"small"}]])"},
      {"a smart blur radius as an integer", "SmrB", D("null", {{"Rds ", lng(3)}}),
       R"([["filter.blur.smartBlur",{"radius":3}]])"},
      {"a stroke", "Strk",
       D("null", {{"Wdth", lng(3)},
                  {"Lctn", enm("StrL", "OtsF")},
                  {"Md  ", enm("BlnM", "Mltp")},
                  {"Clr ", ob(D("RGBC", {{"Rd  ", dbl(255)}, {"Grn ", dbl(0)}, {"Bl  ", dbl(0)}}))}}),
       R"([["edit.stroke",{"color":"#ff0000","location":"outside","mode":"Multiply","width":3}]])"},
      {"a stroke in a blend mode the table lacks", "Strk", D("null", {{"Md  ", enm("BlnM", "Rflc")}}), "unmapped"},
      {"an offset", "offset", D("Ofst", {{"Hrzn", lng(0)}, {"Vrtc", lng(1024)}, {"Fl  ", enm("FlMd", "Wrp ")}}),
       R"([["filter.other.offset",{"horizontal":0,"undefinedAreas":"wrap","vertical":1024}]])"},
      {"a constant row ignores its descriptor", "Dspc", D("null", {{"Rds ", px(3)}, {"x   ", lng(1)}}),
       R"([["filter.noise.despeckle",{}]])"},
  });
  // Parameters that are not given are not written, so {} exports as null{}. Integer items round
  // halves away from zero, 2.5 to 3 and -3.5 to -4, and 1e12 is held at 2147483647, the largest
  // 32-bit value. Blend modes are matched without regard to case: "screen" is accepted, though
  // import produces names such as "Multiply". The unit belongs to the row: a radius of 3 is pixels
  // for the Gaussian blur and a bare number for the smart blur.
  check({
      {"filter.blur.gaussianBlur", "{}", "GsnB: null{}"},
      {"filter.blur.gaussianBlur", R"({"radius":3})", "GsnB: null{Rds_=3#Pxl}"},
      {"filter.noise.addNoise", R"({"distribution":"poisson"})",
       "step 1 of `A` (`filter.noise.addNoise`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"filter.blur.smartBlur", R"({"radius":3})", "SmrB: null{Rds_=3}"},
      {"edit.stroke", R"({"width":2.5,"mode":"screen","color":"#00FF00"})",
       "Strk: null{Wdth=3i Md__=BlnM:Scrn Clr_=RGBC{Rd__=0 Grn_=255 Bl__=0}}"},
      {"filter.sharpen.unsharpMask", R"({"threshold":-3.5})", "UnsM: null{Thsh=-4i}"},
      {"filter.sharpen.unsharpMask", R"({"threshold":1e12})", "UnsM: null{Thsh=2147483647i}"},
      {"filter.distort.ripple", R"({"size":"small"})", "Rple: null{RplS=RplS:Sml_}"},
      {"image.trim", R"({"basedOn":"topLeft","top":false})",
       "trim: null{'trimBasedOn'='trimBasedOn':'topLeftPixelColor' Top_=false}"},
      {"filter.noise.despeckle", R"({"anything":1})", "Dspc: null{}"},
  });
}

TEST(AtnAdjustments, SimpleKindsAndProfiles) {
  // A default preset gives a step without parameters, even beside an "Adjs" item that is an
  // integer and no list. Profile names match despite trailing blanks, and a name outside the table
  // refuses the event. The intent counts when converting to a profile and is ignored when
  // assigning one. A tint in a colour class that cannot be read refuses the event instead of
  // falling back to a default tint.
  check({
      {"a default preset", "Crvs",
       D("Crvs", {{"presetKind", enm("presetKindType", "presetKindDefault")}, {"Adjs", lng(1)}}),
       R"([["image.adjustments.curves",{}]])"},
      {"brightness", "BrgC", D("BrgC", {{"Brgh", lng(10)}, {"Cntr", dbl(-3)}, {"useLegacy", boolean(true)}}),
       R"([["image.adjustments.brightnessContrast",{"brightness":10,"contrast":-3,"legacy":true}]])"},
      {"exposure keeps fractions", "Exps", D("Exps", {{"Exps", dbl(0.75)}}),
       R"([["image.adjustments.exposure",{"exposure":0.75}]])"},
      {"invert reads nothing", "invert", D("Invr", {{"x   ", lng(1)}}), R"([["image.adjustments.invert",{}]])"},
      {"an unreadable tint", "BlnW", D("BlnW", {{"tintColor", ob(D("CMYC", {{"Cyn ", dbl(1)}}))}}), "unmapped"},
      {"convert to a profile", "convertToProfile",
       D("null", {{"T   ", txt("Display P3")}, {"Inte", enm("Inte", "Grp ")}, {"MpBl", boolean(false)}}),
       R"([["edit.convertToProfile",{"bpc":false,"intent":"saturation","profile":"display-p3"}]])"},
      {"assign takes no intent", "assignProfile",
       D("null", {{"profile", txt("Adobe RGB (1998)  ")}, {"Inte", enm("Inte", "Grp ")}}),
       R"([["edit.assignProfile",{"profile":"adobe-rgb-compat"}]])"},
      {"a profile outside the four", "assignProfile", D("null", {{"profile", txt("Generic RGB")}}), "unmapped"},
  });
  // Brightness 10.5 is written as the integer 11, but the text "10" refuses the step: strings are
  // not turned into numbers. Converting to a profile without intent and bpc writes Clrm and true
  // explicitly, so changing those defaults changes exported files. Both profile steps also carry a
  // reference to the target document. The colour "#102030" splits into 16, 32 and 48.
  check({
      {"image.adjustments.brightnessContrast", R"({"brightness":10.5,"contrast":-3})",
       "BrgC: BrgC{Brgh=11i Cntr=-3i}"},
      {"image.adjustments.brightnessContrast", R"({"brightness":"10"})",
       "step 1 of `A` (`image.adjustments.brightnessContrast`) has no Photoshop equivalent; pass \"skipUnsupported\": "
       "true to leave it out"},
      {"image.adjustments.invert", R"({"x":1})", "Invr: Invr{}"},
      {"image.adjustments.photoFilter", R"({"color":"#102030","density":25})",
       "PhtF: PhtF{Clr_=RGBC{Rd__=16 Grn_=32 Bl__=48} Dnst=25i}"},
      {"edit.convertToProfile", R"({"profile":"display-p3","intent":"saturation","bpc":false})",
       "convertToProfile: null{null=ref[enum(Dcmn,Ordn,Trgt)] T___=\"Display P3\" Inte=Inte:Grp_ MpBl=false}"},
      {"edit.convertToProfile", R"({"profile":"srgb"})",
       "convertToProfile: null{null=ref[enum(Dcmn,Ordn,Trgt)] T___=\"sRGB IEC61966-2.1\" Inte=Inte:Clrm MpBl=true}"},
      {"edit.assignProfile", R"({"profile":"prophoto-compat"})",
       "assignProfile: null{null=ref[enum(Dcmn,Ordn,Trgt)] 'profile'=\"ProPhoto RGB\"}"},
  });
  // Goes from the engine's short name to the long string id: "preserveDetails" gives
  // "preserveDetailsUpscale".
  EXPECT_EQ(lookup_back("preserveDetails"), "preserveDetailsUpscale");
  EXPECT_EQ(lookup_back("automatic"), "automaticInterpolation");
  // The match is exact about case, and a name without an entry gives nullopt, not an empty text.
  EXPECT_EQ(lookup_back("Bicubic"), std::nullopt);
}

// Builds one entry of an "Adjs" list: the channel reference first, then the given items in their
// order. The target channel is an ordinal and the others are channel values, so the enumeration
// type differs: "Trgt" gives enum(Chnl,Ordn,Trgt), "Rd  " gives enum(Chnl,Chnl,Rd__).
Descriptor channel_entry(std::string_view cls, std::string_view channel, std::initializer_list<Item> items) {
  Descriptor e = D(cls, {{"Chnl", ref({r_enum("Chnl", channel == "Trgt" ? "Ordn" : "Chnl", channel)})}});
  // The extended descriptor is the return value of with(), so it has to be assigned back. e is
  // moved from on the right and is whole again after the assignment.
  for (const Item& it : items) e = std::move(e).with(it.first, it.second);
  return e;
}

// A curve point with plain doubles and no unit. The bucket test builds its points in pixels
// instead, because there a bare double is refused.
Descriptor point(double x, double y) { return D("Pnt ", {{"Hrzn", dbl(x)}, {"Vrtc", dbl(y)}}); }

TEST(AtnAdjustments, LevelsAndCurves) {
  // "Auto" is asked first and wins over the entries; when it is false, "AuCo" is asked. Entries
  // for "Trgt" and "Cmps" both land at the top level, so inBlack 10 and outBlack 5 come from
  // different entries, while "Rd  " nests under red. The two slots of a pair are read separately:
  // a list of true and 240 yields just inWhite 240. An unknown channel, or a curve point that
  // lacks one coordinate, refuses the whole event.
  check({
      {"auto tone wins over the entries", "Lvls", D("null", {{"Auto", boolean(true)}, {"Adjs", lst({})}}),
       R"([["image.autoTone",{}]])"},
      {"auto contrast", "Lvls", D("null", {{"Auto", boolean(false)}, {"AuCo", boolean(true)}}),
       R"([["image.autoContrast",{}]])"},
      {"a default preset alone is not levels", "Lvls",
       D("Lvls", {{"presetKind", enm("presetKindType", "presetKindDefault")}}), "unmapped"},
      {"per channel", "Lvls",
       D("Lvls", {{"Adjs", lst({ob(channel_entry("LvlA", "Trgt", {{"Inpt", lst({lng(10)})}, {"Gmm ", dbl(1.2)}})),
                                 ob(channel_entry("LvlA", "Rd  ", {{"Inpt", lst({boolean(true), lng(240)})}})),
                                 ob(channel_entry("LvlA", "Cmps", {{"Otpt", lst({lng(5), lng(250)})}}))})}}),
       R"([["image.adjustments.levels",{"gamma":1.2,"inBlack":10,"outBlack":5,"outWhite":250,"red":{"inWhite":240}}]])"},
      {"an unknown channel", "Lvls", D("Lvls", {{"Adjs", lst({ob(channel_entry("LvlA", "Alph", {}))})}}), "unmapped"},
      {"curves", "Crvs",
       D("Crvs", {{"Adjs", lst({ob(channel_entry("CrvA", "Cmps", {{"Crv ", lst({ob(point(0, 0)), ob(point(255, 250))})}})),
                                 ob(channel_entry("CrvA", "Bl  ", {{"Crv ", lst({ob(point(0, 10.5))})}}))})}}),
       R"([["image.adjustments.curves",{"blue":[[0,10.5]],"points":[[0,0],[255,250]]}]])"},
      {"a curve point without its output", "Crvs",
       D("Crvs", {{"Adjs", lst({ob(channel_entry("CrvA", "Cmps", {{"Crv ", lst({ob(point(0, 0)), ob(D("Pnt ", {{"Hrzn", dbl(3)}}))})}}))})}}),
       "unmapped"},
  });
  // A pair is written whole once one end is set, with 0 or 255 for the other: inWhite 240.5 gives
  // [0 241] and inBlack 5 gives [5 255]. A pair with neither end is left out, as with gamma alone.
  // The composite entry comes before the colour channels, even where the JSON names blue first. A
  // channel that is not an object, like green with 3, adds no entry, but a curve point with one
  // number refuses the step.
  check({
      {"image.adjustments.levels", R"({"inWhite":240.5})",
       "Lvls: Lvls{'presetKind'='presetKindType':'presetKindCustom' Adjs=[LvlA{Chnl=ref[enum(Chnl,Ordn,Trgt)] "
       "Inpt=[0i 241i]}]}"},
      {"image.adjustments.levels", R"({"red":{"inBlack":5},"green":3,"gamma":1.2})",
       "Lvls: Lvls{'presetKind'='presetKindType':'presetKindCustom' Adjs=[LvlA{Chnl=ref[enum(Chnl,Ordn,Trgt)] "
       "Gmm_=1.2} LvlA{Chnl=ref[enum(Chnl,Chnl,Rd__)] Inpt=[5i 255i]}]}"},
      {"image.autoContrast", "{}", "Lvls: null{AuCo=true}"},
      {"image.adjustments.curves", R"({"blue":[[0,10]],"points":[[0,0],[255,255]]})",
       "Crvs: Crvs{'presetKind'='presetKindType':'presetKindCustom' Adjs=[CrvA{Chnl=ref[enum(Chnl,Ordn,Trgt)] "
       "Crv_=[Pnt_{Hrzn=0 Vrtc=0} Pnt_{Hrzn=255 Vrtc=255}]} CrvA{Chnl=ref[enum(Chnl,Chnl,Bl__)] Crv_=[Pnt_{Hrzn=0 "
       "Vrtc=10}]}]}"},
      {"image.adjustments.curves", R"({"points":[[12]]})",
       "step 1 of `A` (`image.adjustments.curves`) has no Photoshop equivalent; pass \"skipUnsupported\": true to "
       "leave it out"},
  });
}

// All hue entries share the class "Hst2". What makes an entry a colour range instead of the master
// is the presence of "LclR" among its items.
Descriptor hue(std::initializer_list<Item> items) { return D("Hst2", items); }

TEST(AtnAdjustments, HueSaturationBalanceMixerSelectiveAndGradientMap) {
  // An entry without "LclR" is the master and fills the top level. The range number is cut to an
  // integer, so 2.9 counts as 2, the yellows; 7 lies outside 1 to 6 and refuses the event. A tone
  // of the colour balance needs three numbers: the midtones hold one number and a text and are
  // dropped, while the shadows survive. Mixer and selective rows are filled with zeros, so a lone
  // red of 100 becomes [100,0,0,0].
  check({
      {"colorize alone", "HStr", D("HStr", {{"Clrz", boolean(true)}}),
       R"([["image.adjustments.hueSaturation",{"colorize":true}]])"},
      {"a master and a range", "HStr",
       D("HStr", {{"Adjs", lst({ob(hue({{"Hue ", lng(10)}, {"Strt", lng(-5)}})),
                                 ob(hue({{"LclR", dbl(2.9)}, {"BgnR", lng(15)}, {"BgnS", lng(45)}, {"EndS", lng(75)},
                                         {"EndR", lng(105)}, {"Lght", lng(3)}}))})}}),
       R"([["image.adjustments.hueSaturation",{"hue":10,"saturation":-5,"yellows":{"lightness":3,"range":[15,45,75,105]}}]])"},
      {"a range number outside 1 to 6", "HStr", D("HStr", {{"Adjs", lst({ob(hue({{"LclR", lng(7)}}))})}}), "unmapped"},
      {"color balance drops unreadable tones", "ClrB",
       D("ClrB", {{"ShdL", lst({lng(10), dbl(-5.5), lng(0)})}, {"MdtL", lst({lng(1), txt("x")})}}),
       R"([["image.adjustments.colorBalance",{"shadows":[10,-5.5,0]}]])"},
      {"a channel mixer", "ChnM",
       D("ChnM", {{"Rd  ", ob(D("ChMx", {{"Rd  ", pc(100)}}))}, {"Gry ", lng(3)}, {"Mnch", boolean(false)}}),
       R"([["image.adjustments.channelMixer",{"monochrome":false,"red":[100,0,0,0]}]])"},
      {"selective colour", "SlcC",
       D("SlcC", {{"Mthd", enm("CrcM", "Absl")}, {"ClrC", lst({ob(D("ClrC", {{"Clrs", enm("Clrs", "Whts")}, {"Blck", pc(-10)}}))})}}),
       R"([["image.adjustments.selectiveColor",{"method":"absolute","whites":[0,0,0,-10]}]])"},
      {"selective colour of an unknown range", "SlcC",
       D("SlcC", {{"ClrC", lst({ob(D("ClrC", {{"Clrs", enm("Clrs", "Gry ")}}))})}}), "unmapped"},
  });
  // A gradient stop in pure red of strength r. Green and blue stay 0, so the expected hex text
  // shows r in its first two digits: 128 gives #800000.
  const auto stop = [](double at, double r) {
    // "Lctn" is stored as a 32-bit integer, hence the cast, which would cut off a fraction. The
    // positions count from 0 to 4096.
    return ob(D("Clrt", {{"Clr ", ob(D("RGBC", {{"Rd  ", dbl(r)}, {"Grn ", dbl(0)}, {"Bl  ", dbl(0)}}))}, {"Lctn", lng(static_cast<std::int32_t>(at))}}));
  };
  // A position is divided by 4096 and held within 0 to 1: -10 gives 0, 2048 gives 0.5 and 5000
  // gives 1. A stop without a colour refuses the whole map, because the remaining stops would
  // describe another gradient.
  check({
      {"gradient map stops", "GdMp",
       D("GdMp", {{"Grad", ob(D("Grdn", {{"Clrs", lst({stop(-10, 0), stop(2048, 255), stop(5000, 128)})}}))},
                  {"Rvrs", boolean(true)}}),
       R"([["image.adjustments.gradientMap",{"reverse":true,"stops":[[0,"#000000"],[0.5,"#ff0000"],[1,"#800000"]]}]])"},
      {"a stop without its colour", "GdMp",
       D("GdMp", {{"Grad", ob(D("Grdn", {{"Clrs", lst({ob(D("Clrt", {{"Lctn", lng(0)}}))})}}))}}), "unmapped"},
  });
  // Missing values are written out as zeros: the master gets saturation and lightness 0, the unset
  // tones become [0 0 0], and red [40,60] gains two zero percentages. Halves round away from zero,
  // so 1.5 and -2.5 give 2 and -3. A switch must be a real boolean; "yes" and 1 both count as
  // false. The method is matched by case, so "Absolute" falls back to Rltv. Selective entries
  // follow the table, reds before blacks, whatever the order in the JSON.
  check({
      {"image.adjustments.hueSaturation", R"({"hue":10.5,"reds":{"saturation":-20,"range":[315,345,15,45]},"colorize":"yes"})",
       "HStr: HStr{'presetKind'='presetKindType':'presetKindCustom' Clrz=false Adjs=[Hst2{Hue_=11i Strt=0i Lght=0i} "
       "Hst2{LclR=1i BgnR=315i BgnS=345i EndS=15i EndR=45i Hue_=0i Strt=-20i Lght=0i}]}"},
      {"image.adjustments.colorBalance", R"({"midtones":[1.5,-2.5,3]})",
       "ClrB: ClrB{ShdL=[0i 0i 0i] MdtL=[2i -3i 3i] HghL=[0i 0i 0i] PrsL=true}"},
      {"image.adjustments.channelMixer", R"({"red":[40,60],"monochrome":1})",
       "ChnM: ChnM{'presetKind'='presetKindType':'presetKindCustom' Rd__=ChMx{Rd__=40#Prc Grn_=60#Prc Bl__=0#Prc "
       "Cnst=0#Prc} Mnch=false}"},
      {"image.adjustments.selectiveColor", R"({"method":"Absolute","blacks":[0,0,0,-10],"reds":[5]})",
       "SlcC: SlcC{'presetKind'='presetKindType':'presetKindCustom' Mthd=CrcM:Rltv ClrC=[ClrC{Clrs=Clrs:Rds_ "
       "Cyn_=5#Prc Mgnt=0#Prc Yllw=0#Prc Blck=0#Prc} ClrC{Clrs=Clrs:Blks Cyn_=0#Prc Mgnt=0#Prc Yllw=0#Prc "
       "Blck=-10#Prc}]}"},
      {"image.adjustments.gradientMap", R"({"stops":[[0,"#000000"],[1.2,"#ffffff"]],"reverse":true})",
       "GdMp: GdMp{Grad=Grdn{Nm__=\"Custom\" GrdF=GrdF:CstS Intr=4096 Clrs=[Clrt{Clr_=RGBC{Rd__=0 Grn_=0 Bl__=0} "
       "Type=Clry:UsrS Lctn=0i Mdpn=50i} Clrt{Clr_=RGBC{Rd__=255 Grn_=255 Bl__=255} Type=Clry:UsrS Lctn=4915i "
       "Mdpn=50i}] Trns=[TrnS{Opct=100#Prc Lctn=0i Mdpn=50i} TrnS{Opct=100#Prc Lctn=4096i Mdpn=50i}]} Rvrs=true "
       "Dthr=false}"},
  });
}

// Mode changes share one event for depths and colour modes, so the items inside the descriptor
// decide which step results. The gallery event works the same way: its "GEfk" value picks the
// effect.
TEST(AtnConverters, ModeAndGallery) {
  // The depth is asked first and cut to an integer: 16.7 gives 16 bits and the mode beside it is
  // ignored, while a depth of 1 has no step. The mode itself may come as an enumeration, a class
  // or an object. An object with a size ratio is refused. A bitmap with a resolution becomes two
  // steps, the resize before the mode change, because the bitmap step here carries just the
  // method.
  check({
      {"a depth wins over the mode", "CnvM", D("null", {{"Dpth", dbl(16.7)}, {"T   ", enm("ClrS", "RGBM")}}),
       R"([["image.mode.bits16",{}]])"},
      {"a depth of one", "CnvM", D("null", {{"Dpth", lng(1)}}), "unmapped"},
      {"grey as a class", "CnvM", D("null", {{"T   ", d::val::Type{class_of("Grys")}}}),
       R"([["image.mode.grayscale",{}]])"},
      {"a size ratio", "CnvM", D("null", {{"T   ", ob(D("Grys", {{"Rt  ", dbl(2)}}))}}), "unmapped"},
      {"bitmap with a resolution", "CnvM",
       D("null", {{"T   ", ob(D("BtmM", {{"Mthd", enm("Mthd", "PtnD")}, {"Rslt", dbl(300)}}))}}),
       R"([["image.imageSize",{"keepPrintSize":true,"resample":"bicubic","resolution":300}],["image.mode.bitmap",{"method":"pattern"}]])"},
      {"indexed colour", "CnvM", D("null", {{"T   ", enm("ClrS", "IndC")}}), "unmapped"},
      {"spatter", "GEfc", D("null", {{"GEfk", enm("GEft", "Spt ")}, {"SprR", lng(12)}}),
       R"([["filter.gallery.spatter",{"sprayRadius":12}]])"},
      {"another gallery effect", "GEfc", D("null", {{"GEfk", enm("GEft", "SprS")}}), "unmapped"},
  });
  // A bitmap without a method is written with DfnD, whereas a method without a counterpart refuses
  // the step. Depth steps write "Dpth" and mode steps write "T   ", the two items that import
  // tells apart. The spray radius 12.5 is rounded to 13.
  check({
      {"image.mode.bitmap", "{}", "CnvM: null{T___=BtmM{Mthd=Mthd:DfnD}}"},
      {"image.mode.bitmap", R"({"method":"halftone"})",
       "step 1 of `A` (`image.mode.bitmap`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it "
       "out"},
      {"image.mode.lab", "{}", "CnvM: null{T___=ClrS:LbCM}"},
      {"image.mode.bits32", "{}", "CnvM: null{Dpth=32i}"},
      {"filter.gallery.spatter", R"({"sprayRadius":12.5})", "GEfc: null{GEfk=GEft:Spt_ SprR=13i}"},
  });
}

// The descriptor class "null" is the one events carry on their own level, as opposed to the
// classes of nested objects. The tests below build most of their events with it.
Descriptor make(std::initializer_list<Item> items) { return D("null", items); }

// One event code creates layers, groups, documents, fills and copies. What is made follows from
// the class in "null", "Nw  " or "Usng", so a change to one branch can divert events meant for
// another.
TEST(AtnConverters, MakeNewLayersDocumentsAndFills) {
  // A colour object from three plain doubles on the scale 0 to 255.
  const auto rgb = [](double r, double g, double b) {
    return ob(D("RGBC", {{"Rd  ", dbl(r)}, {"Grn ", dbl(g)}, {"Bl  ", dbl(b)}}));
  };
  // Layer opacity turns from percent into a fraction, 50 into 0.5. Unlike the stroke, a new layer
  // in an unknown blend mode is still made and loses just the mode; a fill layer in an unreadable
  // colour likewise loses just the colour. A name on a layer via copy needs a second, renaming
  // step. Document sides given in points are converted at the document's resolution: 10 at 300 per
  // inch is 10 * 300 / 72 = 41.67, so 42 pixels. A document with one side missing is refused.
  check({
      {"a layer", "Mk  ",
       make({{"null", ref({r_class("Lyr ")})},
             {"Usng", ob(D("Lyr ", {{"Nm  ", txt("Shadows")}, {"Opct", pc(50)}, {"Md  ", enm("BlnM", "Mltp")}}))}}),
       R"([["layer.new.layer",{"mode":"Multiply","name":"Shadows","opacity":0.5}]])"},
      {"a layer in a mode the table lacks", "Mk  ",
       make({{"null", ref({r_class("Lyr ")})}, {"Usng", ob(D("Lyr ", {{"Md  ", enm("BlnM", "Rflc")}}))}}),
       R"([["layer.new.layer",{}]])"},
      {"a group around the layers", "Mk  ",
       make({{"null", ref({r_class("layerSection")})}, {"From", ref({r_enum("Lyr ", "Ordn", "Trgt")})}}),
       R"([["layer.groupLayers",{}]])"},
      {"a layer via copy, renamed", "Mk  ",
       make({{"Nw  ", ob(D("Lyr ", {{"Nm  ", txt("Copy")}}))}, {"Usng", enm("ArSl", "Slct")}, {"Cpy ", boolean(true)}}),
       R"([["layer.new.layerViaCopy",{}],["layer.renameLayer",{"name":"Copy"}]])"},
      {"a document in points", "Mk  ",
       make({{"Nw  ", ob(D("Dcmn", {{"Wdth", unit("#Rlt", 10)}, {"Hght", px(600)}, {"Rslt", unit("#Rsl", 300)},
                                    {"Md  ", d::val::Type{class_of("Grys")}}, {"Fl  ", enm("Fl  ", "Trns")},
                                    {"Dpth", lng(16)}}))}}),
       R"([["file.new",{"background":"transparent","depth":16,"height":600,"mode":"grayscale","resolution":300,"width":42}]])"},
      {"a document without a height", "Mk  ", make({{"Nw  ", ob(D("Dcmn", {{"Wdth", px(10)}}))}}), "unmapped"},
      {"a document from the clipboard", "Mk  ",
       make({{"Nw  ", ob(D("Dcmn", {{"Wdth", px(10)}, {"Hght", px(10)}, {"preset", txt("Anything")}}))}}),
       R"([["file.newFromClipboard",{}]])"},
      {"a guide is no document", "Mk  ", make({{"Nw  ", ob(D("Gd  ", {{"Pstn", pc(50)}}))}}), "unmapped"},
      {"a layer into a new document", "Mk  ",
       make({{"null", ref({r_class("Dcmn")})}, {"Usng", ref({r_enum("Lyr ", "Ordn", "Trgt")})},
             {"Nm  ", txt("Poster")}, {"LyrN", txt("Sky")}}),
       R"([["layer.duplicate",{"document":"new","documentName":"Poster","name":"Sky"}]])"},
      {"an adjustment layer with the default preset", "Mk  ",
       make({{"null", ref({r_class("AdjL")})},
             {"Usng", ob(D("AdjL", {{"Type", ob(D("Lvls", {{"presetKind", enm("presetKindType", "presetKindDefault")}}))}}))}}),
       R"([["layer.newAdjustmentLayer.levels",{}]])"},
      {"a solid colour layer in CMYK", "Mk  ",
       make({{"null", ref({r_class("contentLayer")})},
             {"Usng", ob(D("contentLayer", {{"Type", ob(D("solidColorLayer", {{"Clr ", ob(D("CMYC", {{"Cyn ", dbl(1)}}))}}))}}))}}),
       R"([["layer.newFillLayer.solidColor",{}]])"},
      {"a solid colour layer", "Mk  ",
       make({{"null", ref({r_class("contentLayer")})},
             {"Usng", ob(D("contentLayer", {{"Type", ob(D("solidColorLayer", {{"Clr ", rgb(0, 0, 0)}}))}}))}}),
       R"([["layer.newFillLayer.solidColor",{"color":"#000000"}]])"},
      {"a channel is not made here", "Mk  ",
       make({{"Nw  ", d::val::Type{class_of("Chnl")}}, {"At  ", ref({r_enum("Chnl", "Chnl", "Msk ")})}}), "unmapped"},
  });
  // A new document without parameters is written with full defaults: 1920 by 1080 pixels,
  // resolution 72, white, depth 8. Duplicating into "new" becomes a make event, while a numeric
  // document gives a plain duplicate. A text names the layer by name. In a pattern layer, zero is
  // a value like others, so angle 0 is written. A phase refuses the step, whereas the path of a
  // solid colour layer is left out.
  check({
      {"file.new", "{}",
       "Mk__: null{Nw__=Dcmn{Wdth=1920#Pxl Hght=1080#Pxl Rslt=72#Rsl Fl__=Fl__:Wht_ Dpth=8i}}"},
      {"file.new", R"({"mode":"gray","depth":7.5,"name":"N"})",
       "Mk__: null{Nw__=Dcmn{Nm__=\"N\" Md__=type(Grys) Wdth=1920#Pxl Hght=1080#Pxl Rslt=72#Rsl Fl__=Fl__:Wht_ "
       "Dpth=8i}}"},
      {"layer.new.layer", R"({"opacity":0.25,"mode":"screen"})",
       "Mk__: null{null=ref[class(Lyr_)] Usng=Lyr_{Opct=25#Prc Md__=BlnM:Scrn}}"},
      {"layer.new.layerViaCopy", "{}", "Mk__: null{Nw__=Lyr_{} Usng=ArSl:Slct Cpy_=true}"},
      {"layer.duplicate", R"({"document":"new","layer":"Sky"})",
       "Mk__: null{null=ref[class(Dcmn)] Usng=ref[name(Lyr_,\"Sky\")]}"},
      {"layer.duplicate", R"({"document":2})", "Dplc: null{null=ref[enum(Lyr_,Ordn,Trgt)]}"},
      {"layer.newAdjustmentLayer.levels", "{}",
       "Mk__: null{null=ref[class(AdjL)] Usng=AdjL{Type=Lvls{'presetKind'='presetKindType':'presetKindDefault'}}}"},
      {"layer.newFillLayer.solidColor", R"({"color":"#336699","path":"work"})",
       "Mk__: null{null=ref[class('contentLayer')] Usng='contentLayer'{Type='solidColorLayer'{Clr_=RGBC{Rd__=51 "
       "Grn_=102 Bl__=153}}}}"},
      {"layer.newFillLayer.pattern", R"({"pattern":"Dots","scale":50,"angle":0,"link":true})",
       "Mk__: null{null=ref[class('contentLayer')] Usng='contentLayer'{Type='patternLayer'{Ptrn=Ptrn{Nm__=\"Dots\"} "
       "Scl_=50#Prc Angl=0#Ang Algn=true}}}"},
      {"layer.newFillLayer.pattern", R"({"pattern":"Dots","phase":[0,0]})",
       "step 1 of `A` (`layer.newFillLayer.pattern`) has no Photoshop equivalent; pass \"skipUnsupported\": true to "
       "leave it out"},
  });
}

TEST(AtnConverters, ColoursReadEveryForm) {
  // Channels are held within 0 to 255 and rounded: 300 gives ff, -4 gives 00 and 12.5 gives 0d.
  // The class decides how a colour is read, so the second row uses its hue and ignores the red and
  // green items beside it. Hues wrap around, -120 being 240, which is blue. Grey counts darkness:
  // 0 is white, and 50 leaves 127.5, rounded to 128 or hex 80.
  const std::pair<Descriptor, const char*> colours[] = {
      {D("RGBC", {{"Rd  ", dbl(300)}, {"Grn ", dbl(-4)}, {"Bl  ", dbl(12.5)}}), "#ff000d"},
      {D("HSBC", {{"Rd  ", dbl(255)}, {"Grn ", dbl(0)}, {"H   ", unit("#Ang", 120)}, {"Strt", dbl(100)}, {"Brgh", dbl(100)}}),
       "#00ff00"},
      {D("HSBC", {{"H   ", dbl(-120)}, {"Strt", dbl(100)}, {"Brgh", dbl(100)}}), "#0000ff"},
      {D("HSBC", {{"H   ", dbl(0)}, {"Strt", dbl(0)}, {"Brgh", dbl(50)}}), "#808080"},
      {D("Grsc", {{"Gry ", dbl(50)}}), "#808080"},
      {D("Grsc", {{"Gry ", dbl(0)}}), "#ffffff"},
  };
  for (const auto& [d, hex] : colours) EXPECT_EQ(color_hex(d), hex) << show(d);
  // Even full ink in all four channels, which one might take for black, gives no colour: this
  // class is not converted at all.
  EXPECT_EQ(color_hex(D("CMYC", {{"Cyn ", dbl(1)}, {"Mgnt", dbl(1)}, {"Yllw", dbl(1)}, {"Blck", dbl(1)}})), std::nullopt);
  // The accepted form is # and exactly six hex digits. The list breaks it by a short form, a
  // missing #, five digits, letters beyond F and seven digits.
  for (const char* bad : {"#fff", "FFA500", "#FFA50", "#GG0000", "#ffa5000"}) EXPECT_FALSE(color_desc(bad)) << bad;
  // The optional is dereferenced straight away, so the text must be valid. The digits split into
  // ff, a5 and 00, which is 255, 165 and 0.
  EXPECT_EQ(show(*color_desc("#FFA500")), "RGBC{Rd__=255 Grn_=165 Bl__=0}");
  // With an empty name the pattern's id is used instead. An empty name must not pass as the name,
  // or the step would point at no pattern.
  EXPECT_EQ(pattern_params(D("patternLayer", {{"Ptrn", ob(D("Ptrn", {{"Nm  ", txt("")}, {"Idnt", txt("id-7")}}))}}))->dump(),
            R"({"pattern":"id-7"})");
  // A pattern object with neither a name nor an id gives no parameters at all, so the caller can
  // refuse the layer.
  EXPECT_FALSE(pattern_params(D("patternLayer", {{"Ptrn", ob(D("Ptrn", {{"Nm  ", txt("")}}))}})));
  // A "Ptrn" that is text and no object is skipped, and the other items still count. The scale
  // prints as 50.0 because whole numbers are not yet turned into integers at this stage.
  EXPECT_EQ(pattern_params(D("patternLayer", {{"Ptrn", txt("Dots")}, {"Scl ", pc(50)}}))->dump(), R"({"scale":50.0})");
}

TEST(AtnConverters, FillAndBucket) {
  // The click point of a bucket. The horizontal part is always in pixels; the vertical part is
  // taken as given, so that a case can mix in a value without a unit.
  const auto from = [](double x, d::Value y) { return ob(D("Pnt ", {{"Hrzn", px(x)}, {"Vrtc", std::move(y)}})); };
  // "From" decides between the two steps: with a click point the event is a bucket, without one a
  // fill of the area. The click is rounded, 120.5 to 121, and both coordinates must be in pixels.
  // The foreground colour adds no contents entry, being what the bucket writes by default. The
  // bucket takes a pattern, the fill does not. The fill's opacity stays a percentage, 60, where a
  // layer's would become 0.6.
  check({
      {"a bucket click", "Fl  ",
       make({{"From", from(120.5, px(40))}, {"Tlrn", lng(32)}, {"AntA", boolean(true)}, {"Usng", enm("FlCn", "FrgC")}}),
       R"([["paint.bucket",{"antiAlias":true,"tolerance":32,"x":121,"y":40}]])"},
      {"a click point in doubles", "Fl  ", make({{"From", from(1, dbl(2))}}), "unmapped"},
      {"a pattern bucket", "Fl  ", make({{"From", from(1, px(2))}, {"Usng", enm("FlCn", "Pttn")}}),
       R"([["paint.bucket",{"contents":"pattern","x":1,"y":2}]])"},
      {"a bucket of the background colour", "Fl  ", make({{"From", from(1, px(2))}, {"Usng", enm("FlCn", "BckC")}}),
       "unmapped"},
      {"edit fill", "Fl  ",
       make({{"Usng", enm("FlCn", "Blck")}, {"Opct", pc(60)}, {"Md  ", enm("BlnM", "Mltp")}, {"PrsT", boolean(true)}}),
       R"([["edit.fill",{"contents":"black","mode":"Multiply","opacity":60,"preserveTransparency":true}]])"},
      {"edit fill of a colour it cannot read", "Fl  ", make({{"Usng", enm("FlCn", "Clr ")}}), "unmapped"},
      {"edit fill of a pattern", "Fl  ", make({{"Usng", enm("FlCn", "Pttn")}}), "unmapped"},
  });
  // A fill must say its contents; opacity 100 and the normal mode are added when missing. A bucket
  // gets tolerance 32, smoothing and contiguous filling by default, but "Mrgd" is written just
  // when sampleAllLayers is given, even if false. Colours may also be arrays on the scale 0 to 1:
  // 0.5 becomes 127.5 and keeps its fraction. A colour that cannot be expressed refuses the step
  // instead of falling back to the foreground.
  check({
      {"edit.fill", "{}",
       "step 1 of `A` (`edit.fill`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"edit.fill", R"({"contents":"white"})", "Fl__: null{Usng=FlCn:Wht_ Opct=100#Prc Md__=BlnM:Nrml}"},
      {"paint.bucket", R"({"x":10,"y":20})",
       "Fl__: null{From=Pnt_{Hrzn=10#Pxl Vrtc=20#Pxl} Tlrn=32i AntA=true Usng=FlCn:FrgC Cntg=true}"},
      {"paint.bucket", R"({"x":10,"y":20,"color":"##ff8000ff","sampleAllLayers":false})",
       "Fl__: null{From=Pnt_{Hrzn=10#Pxl Vrtc=20#Pxl} Tlrn=32i AntA=true Usng=FlCn:Clr_ Clr_=RGBC{Rd__=255 Grn_=128 "
       "Bl__=0} Cntg=true Mrgd=false}"},
      {"paint.bucket", R"({"x":1,"y":2,"color":[1,0.5,0]})",
       "Fl__: null{From=Pnt_{Hrzn=1#Pxl Vrtc=2#Pxl} Tlrn=32i AntA=true Usng=FlCn:Clr_ Clr_=RGBC{Rd__=255 Grn_=127.5 "
       "Bl__=0} Cntg=true}"},
      {"paint.bucket", R"({"x":1,"y":2,"color":"#ff800080"})",
       "step 1 of `A` (`paint.bucket`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
  });
}

TEST(AtnConverters, SaveForWeb) {
  // Used by the import rows and again for the path record checks at the end, so it has to stay
  // unchanged through the test.
  const d::Value path = path_value("/tmp/out.jpg");
  // The matte comes in two forms: "Mtt " false gives "none", and the three colour items give a hex
  // text, with 128.4 rounded to 128, hex 80. The destination is required, so settings without "In
  // " refuse the event. Items that are absent add nothing, as the short second result shows.
  check({
      {"a JPEG", "Expr",
       make({{"Usng", ob(D("SaveForWeb", {{"Fmt ", enm("IRFm", "JPEG")}, {"Qlty", lng(80)}, {"Optm", boolean(true)},
                                           {"EICC", boolean(false)}, {"Mtt ", boolean(false)}}))},
             {"In  ", path}}),
       R"([["file.export.saveForWebLegacy",{"embedIcc":false,"format":"jpeg","matte":"none","optimized":true,"path":"/tmp/out.jpg","quality":80}]])"},
      {"a matte colour", "Expr",
       make({{"Usng", ob(D("SaveForWeb", {{"Fmt ", enm("IRFm", "PN8 ")}, {"MttR", lng(255)}, {"MttG", dbl(128.4)},
                                           {"MttB", lng(0)}}))},
             {"In  ", path}}),
       R"([["file.export.saveForWebLegacy",{"format":"png8","matte":"#ff8000","path":"/tmp/out.jpg"}]])"},
      {"no destination", "Expr", make({{"Usng", ob(D("SaveForWeb", {}))}}), "unmapped"},
  });
  // Export writes every switch with a value even if the step names just a path, and takes PN24
  // when no format is given. A missing matte becomes white, 255 three times; "none" writes "Mtt "
  // as false and leaves the three colour items out. The colour count appears when given, 63.5
  // rounded to 64.
  check({
      {"file.export.saveForWebLegacy", R"({"path":"/tmp/a.png"})",
       "Expr: null{Usng='SaveForWeb'{Op__=SWOp:OpSa Fmt_=IRFm:PN24 Intr=false Trns=true EICC=false Prgr=false "
       "Optm=true Mtt_=true MttR=255i MttG=255i MttB=255i} In__=path(/tmp/a.png)}"},
      {"file.export.saveForWebLegacy", R"({"path":"/tmp/a.gif","format":"gif","colors":63.5,"matte":"none"})",
       "Expr: null{Usng='SaveForWeb'{Op__=SWOp:OpSa Fmt_=IRFm:GIFf Intr=false Trns=true EICC=false Prgr=false "
       "Optm=true NCol=64i Mtt_=false} In__=path(/tmp/a.gif)}"},
  });
  // The path record, both ways.
  const d::Value empty = path_value("");
  // An empty path still takes 14 bytes. With ten characters the record has 34, so each of them
  // adds two bytes: 14 + 2 * 10.
  EXPECT_EQ(empty.as<d::val::FilePath>()->b.size(), 14u);
  EXPECT_EQ(path_value("0123456789").as<d::val::FilePath>()->b.size(), 34u);
  // An empty path reads as no path, which lets a converter refuse the event instead of passing on
  // an empty file name.
  EXPECT_EQ(path_text(&empty), std::nullopt);
  EXPECT_EQ(path_text(&path), "/tmp/out.jpg");
  // A copy, because the alias check below still needs the whole record in path.
  d::val::FilePath cut = *path.as<d::val::FilePath>();
  // Two bytes are one character. A record cut short must be refused as a whole, not read as a path
  // that lacks its last letter and may name another file.
  cut.b.resize(cut.b.size() - 2);
  const d::Value short_path = cut;
  EXPECT_EQ(path_text(&short_path), std::nullopt);
  // The same bytes under another value type. The reader goes by the type, so an alias is refused
  // although its content would parse.
  const d::Value alias = d::val::Alias{path.as<d::val::FilePath>()->b};
  EXPECT_EQ(path_text(&alias), std::nullopt);
}

// One event sets selections, layer properties, quick mask and adjustment settings. The reference
// in "null" says what is set and "T   " holds the new value, so both must be understood before a
// step can be chosen.
TEST(AtnConverters, SetSelectionLayersAndSettings) {
  // A Set event aimed at the selection. to is the new selection in whatever form the case needs:
  // an enumeration, a shape or a channel reference.
  const auto sel = [](d::Value to) { return make({{"null", ref({r_prop("Chnl", "fsel")})}, {"T   ", std::move(to)}}); };
  // The arguments run top, left, bottom, right, not x and y first. Each one carries its own unit,
  // and cls switches between a rectangle and an ellipse with the same edges.
  const auto rect = [](std::string_view cls, d::Value t, d::Value l, d::Value b, d::Value r) {
    return ob(D(cls, {{"Top ", std::move(t)}, {"Left", std::move(l)}, {"Btom", std::move(b)}, {"Rght", std::move(r)}}));
  };
  // A polygon in pixels that keeps the points in the order given, repeated ones included.
  const auto pts = [](std::initializer_list<std::pair<double, double>> xy) {
    d::val::List list;
    for (const auto& [x, y] : xy) list.values.push_back(ob(D("Pnt ", {{"Hrzn", px(x)}, {"Vrtc", px(y)}})));
    return ob(D("Plgn", {{"Pts ", std::move(list)}}));
  };
  // Sizes come from the unrounded edges: width 40.6 - 20.4 = 20.2 gives 20, whereas rounding the
  // edges first would give 21. A negative width becomes 0. A polygon needs three points, though
  // they may coincide. Turning the background into a layer takes two steps, the second finding the
  // new layer as "Layer 0" and listing just what differs from the defaults: 50 percent gives 0.5,
  // 100 percent and the normal mode give nothing. Layers given by id are refused.
  check({
      {"select all with or without blanks", "setd", sel(enm("Ordn", "Al")), R"([["select.all",{}]])"},
      {"select all stored padded", "set", sel(d::val::Enumerated{code("Ordn"), d::Id::code("Al  ")}),
       R"([["select.all",{}]])"},
      {"an inverse is no Set", "setd", sel(enm("Ordn", "Invr")), "unmapped"},
      {"a rectangle", "setd", sel(rect("Rctn", px(10.5), px(20.4), px(30.4), px(40.6))),
       R"([["select.rect",{"height":20,"width":20,"x":20,"y":11}]])"},
      {"a rectangle turned inside out", "setd", sel(rect("Rctn", px(0), px(50), px(10), px(40))),
       R"([["select.rect",{"height":10,"width":0,"x":50,"y":0}]])"},
      {"an ellipse in percent", "setd", sel(rect("Elps", pc(25), pc(25), pc(75), pc(75))), "unmapped"},
      {"a polygon of two points", "setd", sel(pts({{0, 0}, {5, 5}})), "unmapped"},
      {"a polygon of three", "setd", sel(pts({{0, 0}, {0, 0}, {5, 5}})),
       R"([["select.lasso",{"points":[[0,0],[0,0],[5,5]]}]])"},
      {"a channel loaded by name", "setd", sel(ref({r_name("Chnl", "Alpha 1")})),
       R"([["select.loadSelection",{"channel":"Alpha 1"}]])"},
      {"no value", "setd", make({{"null", ref({r_prop("Chnl", "fsel")})}}), "unmapped"},
      {"the background made a layer", "setd",
       make({{"null", ref({r_prop("Lyr ", "Bckg")})},
             {"T   ", ob(D("Lyr ", {{"Nm  ", txt("Layer 0")}, {"Opct", pc(100)}, {"Md  ", enm("BlnM", "Nrml")}}))}}),
       R"([["layer.new.layerFromBackground",{"ifPresent":true,"select":false}],["layer.setProps",{"layer":"Layer 0","name":"Layer 0"}]])"},
      {"the background made a half-opaque layer", "setd",
       make({{"null", ref({r_prop("Lyr ", "Bckg")})}, {"T   ", ob(D("Lyr ", {{"Opct", pc(50)}, {"Md  ", enm("BlnM", "Nrml")}}))}}),
       R"([["layer.new.layerFromBackground",{"ifPresent":true,"select":false}],["layer.setProps",{"layer":"Layer 0","opacity":0.5}]])"},
      {"a label colour", "setd",
       make({{"null", ref({r_enum("Lyr ", "Ordn", "Trgt")})}, {"T   ", ob(D("Lyr ", {{"Clr ", enm("Clr ", "Vlt ")}, {"Md  ", enm("BlnM", "Nrml")}}))}}),
       R"([["layer.setLabelColor",{"color":"violet"}],["layer.setProps",{"blend":"Normal"}]])"},
      {"a layer mask switch has no command here", "setd",
       make({{"null", ref({r_enum("Lyr ", "Ordn", "Trgt")})}, {"T   ", ob(D("Lyr ", {{"UsrM", boolean(true)}}))}}),
       "unmapped"},
      {"a layer by its id", "setd", make({{"null", ref({r_id("Lyr ", 5)})}, {"T   ", ob(D("Lyr ", {{"Nm  ", txt("x")}}))}}),
       "unmapped"},
      {"a channel's settings", "setd",
       make({{"null", ref({r_enum("Chnl", "Ordn", "Trgt")})}, {"T   ", ob(D("Chnl", {{"Nm  ", txt("Circular Alpha")}}))}}),
       "unmapped"},
      {"quick mask", "setd", make({{"null", ref({r_prop("Prpr", "QucM"), r_enum("Dcmn", "Ordn", "Trgt")})}}),
       R"([["select.editInQuickMaskMode",{"on":true}]])"},
      {"adjustment settings", "setd",
       make({{"null", ref({r_enum("AdjL", "Ordn", "Trgt")})}, {"T   ", ob(D("Thrs", {{"Lvl ", lng(100)}}))}}),
       R"([["layer.setAdjustment",{"level":100}]])"},
  });
  // Rectangles are written as edges, so right is x + width and bottom is y + height: 0 + 10 and 0
  // + 5. A layer given as text becomes a name reference, a number becomes the target layer.
  // Fractions turn back into percent, 0.25 into 25. A blend mode without a counterpart refuses the
  // step. For an adjustment, kind picks the class of the written object and is not written as an
  // item itself.
  check({
      {"select.all", "{}", "setd: null{null=ref[prop(Chnl,fsel)] T___=Ordn:Al__}"},
      {"select.rect", R"({"x":0,"y":0,"width":10,"height":5,"ellipse":true})",
       "setd: null{null=ref[prop(Chnl,fsel)] T___=Elps{Top_=0#Pxl Left=0#Pxl Btom=5#Pxl Rght=10#Pxl}}"},
      {"select.lasso", R"({"points":[]})", "setd: null{null=ref[prop(Chnl,fsel)] T___=Plgn{Pts_=[]}}"},
      {"select.loadSelection", R"({"channel":"transparency"})",
       "setd: null{null=ref[prop(Chnl,fsel)] T___=ref[enum(Chnl,Chnl,Trsp)]}"},
      {"layer.setProps", R"({"layer":12,"opacity":0.25,"blend":"screen"})",
       "setd: null{null=ref[enum(Lyr_,Ordn,Trgt)] T___=Lyr_{Opct=25#Prc Md__=BlnM:Scrn}}"},
      {"layer.setLabelColor", R"({"layer":"Sky","color":"violet"})",
       "setd: null{null=ref[name(Lyr_,\"Sky\")] T___=Lyr_{Clr_=Clr_:Vlt_}}"},
      {"layer.setProps", R"({"blend":"Glow"})",
       "step 1 of `A` (`layer.setProps`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"select.editInQuickMaskMode", R"({"on":true})",
       "setd: null{null=ref[prop(Prpr,QucM) enum(Dcmn,Ordn,Trgt)]}"},
      // Off is not a Set: the Clear row takes it.
      {"select.editInQuickMaskMode", R"({"on":false})",
       "clearEvent: null{null=ref[prop(Prpr,QucM) enum(Dcmn,Ordn,Trgt)]}"},
      {"layer.new.layerFromBackground", R"({"anything":1})",
       "setd: null{null=ref[prop(Lyr_,Bckg)] T___=Lyr_{Opct=100#Prc Md__=BlnM:Nrml}}"},
      {"layer.fill.pattern.set", R"({"layer":null,"pattern":"Dots"})",
       "step 1 of `A` (`layer.fill.pattern.set`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it "
       "out"},
      {"layer.setAdjustment", R"({"kind":"threshold","level":100})",
       "setd: null{null=ref[enum(AdjL,Ordn,Trgt)] T___=Thrs{Lvl_=100i}}"},
  });
}

TEST(AtnConverters, SelectHideAndShow) {
  // Builds a select event for one reference. Without a modifier the item is absent altogether,
  // which is how a plain selection is recorded.
  const auto slct = [](d::ReferenceItem it, std::optional<std::string_view> modifier = std::nullopt) {
    Descriptor d = make({{"null", ref({std::move(it)})}});
    // with() hands back the extended descriptor, so the result is assigned to d again.
    if (modifier) d = std::move(d).with("selectionModifier", enm("selectionModifierType", *modifier));
    return d;
  };
  // "addToSelection" becomes a mode when a layer is chosen by name; an unknown modifier is dropped
  // and leaves a plain selection. Refusals come in two kinds: tools and the targeted channel give
  // "unmapped off", while ids and single colour channels give "unmapped". Hiding several layers
  // yields one step per layer in list order. If one of them cannot be expressed, the whole event
  // is refused, since hiding just some of them would change the picture.
  check({
      {"a layer added by name", "slct", slct(r_name("Lyr ", "Background"), "addToSelection"),
       R"([["layer.select",{"layer":"Background","mode":"add"}]])"},
      {"another modifier", "slct", slct(r_name("Lyr ", "A"), "toggle"), R"([["layer.select",{"layer":"A"}]])"},
      {"the layer above, removing", "slct", slct(r_enum("Lyr ", "Ordn", "Frwr"), "removeFromSelection"),
       R"([["layer.selectAbove",{}]])"},
      {"the top layer ignores the modifier", "slct", slct(r_enum("Lyr ", "Ordn", "Frnt"), "addToSelection"),
       R"([["layer.selectTop",{}]])"},
      {"a layer by id", "slct", slct(r_id("Lyr ", 7)), "unmapped"},
      {"a colour channel", "slct", slct(r_enum("Chnl", "Chnl", "Rd  ")), "unmapped"},
      {"the composite", "slct", slct(r_enum("Chnl", "Chnl", "RGB ")), R"([["channel.target",{"channel":"composite"}]])"},
      {"the targeted channel", "slct", slct(r_enum("Chnl", "Ordn", "Trgt")), "unmapped off"},
      {"a tool", "slct", slct(r_class("PbTl")), "unmapped off"},
      {"a tool by its long name", "slct", slct(r_class("moveTool")), "unmapped off"},
      {"a layer class", "slct", slct(r_class("Lyr ")), "unmapped"},
      {"undo", "slct", slct(r_enum("HstS", "Ordn", "Prvs")), R"([["edit.undo",{}]])"},
      {"the first history state", "slct", slct(r_enum("HstS", "Ordn", "Frst")), "unmapped"},
      {"hide three layers", "Hd  ",
       make({{"null", lst({ref({r_name("Lyr ", "A")}), ref({r_name("Lyr ", "B")}), ref({r_enum("Lyr ", "Ordn", "Trgt")})})}}),
       R"([["layer.hideLayers",{"layer":"A"}],["layer.hideLayers",{"layer":"B"}],["layer.hideLayers",{}]])"},
      {"one of them by id", "Hd  ", make({{"null", lst({ref({r_name("Lyr ", "A")}), ref({r_id("Lyr ", 3)})})}}), "unmapped"},
      {"show the target layer", "Shw ", make({{"null", lst({ref({r_enum("Lyr ", "Ordn", "Trgt")})})}}),
       R"([["layer.showLayers",{}]])"},
      // Hiding the targeted channel must not hide the active layer.
      {"hide the targeted channel", "Hd  ", make({{"null", lst({ref({r_enum("Chnl", "Ordn", "Trgt")})})}}), "unmapped"},
      {"hide a channel by name", "Hd  ", make({{"null", lst({ref({r_name("Chnl", "Alpha 1")})})}}), "unmapped"},
  });
  // Replacing is the default of a selection, so mode "replace" writes no modifier and "add" writes
  // one. A numeric layer refuses the selection step, while hiding with a number writes the target
  // layer. Hide and show put their reference inside a list, even for one layer, which matches the
  // form import reads.
  check({
      {"layer.select", R"({"layer":"A","mode":"replace"})", "slct: null{null=ref[name(Lyr_,\"A\")] MkVs=false}"},
      {"layer.select", R"({"layer":"A","mode":"add"})",
       "slct: null{null=ref[name(Lyr_,\"A\")] 'selectionModifier'='selectionModifierType':'addToSelection' MkVs=false}"},
      {"layer.select", R"({"layer":4})",
       "step 1 of `A` (`layer.select`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"layer.addBelowToSelection", "{}",
       "slct: null{null=ref[enum(Lyr_,Ordn,Bckw)] 'selectionModifier'='selectionModifierType':'addToSelection'}"},
      {"channel.target", "{}", "slct: null{null=ref[enum(Chnl,Chnl,RGB_)] MkVs=false}"},
      {"edit.redo", "{}", "slct: null{null=ref[enum(HstS,Ordn,Nxt_)]}"},
      {"layer.hideLayers", R"({"layer":9})", "Hd__: null{null=[ref[enum(Lyr_,Ordn,Trgt)]]}"},
      {"layer.showLayers", R"({"layer":"Sky"})", "Shw_: null{null=[ref[name(Lyr_,\"Sky\")]]}"},
  });
}

TEST(AtnConverters, ApplyImage) {
  // The settings of this event sit one level down, in an object under "With"; the event itself
  // holds nothing else here.
  const auto with = [](std::initializer_list<Item> items) { return make({{"With", ob(D("null", items))}}); };
  // The source reference combines a channel and a layer, and both parts end up under source. A
  // reference into another document is refused, because the step names no document. An unknown
  // blending refuses the event even when the reference is empty. The opacity stays a percentage.
  check({
      {"a channel of the merged layers", "AppI",
       with({{"T   ", ref({r_enum("Chnl", "Chnl", "Rd  "), r_enum("Lyr ", "Ordn", "Mrgd")})},
             {"Clcl", enm("Clcn", "Scrn")},
             {"Opct", pc(50)}}),
       R"([["image.applyImage",{"blending":"screen","opacity":50,"source":{"channel":"red","layer":"merged"}}]])"},
      {"transparency of a named layer", "AppI",
       with({{"T   ", ref({r_enum("Chnl", "Chnl", "Trsp"), r_name("Lyr ", "Shadow")})}, {"Clcl", enm("Clcn", "Add")}}),
       R"([["image.applyImage",{"blending":"add","source":{"channel":"transparency","layer":"Shadow"}}]])"},
      {"another document", "AppI", with({{"T   ", ref({r_enum("Chnl", "Chnl", "RGB "), r_name("Dcmn", "Other")})}}),
       "unmapped"},
      {"a mode the table lacks", "AppI", with({{"T   ", ref({})}, {"Clcl", enm("Clcn", "linearLight")}}), "unmapped"},
  });
  // Without parameters the source is the composite channel of the merged layers, blended with
  // Mltp, and no opacity is written. The channel "selection" turns into fsel and a layer name into
  // a name reference. A channel name without a counterpart refuses the step.
  check({
      {"image.applyImage", "{}",
       "AppI: null{With=null{T___=ref[enum(Chnl,Chnl,RGB_) enum(Lyr_,Ordn,Mrgd)] Clcl=Clcn:Mltp}}"},
      {"image.applyImage",
       R"({"source":{"channel":"selection","layer":"Sky","invert":true},"blending":"subtract","opacity":80,"preserveTransparency":true})",
       "AppI: null{With=null{T___=ref[enum(Chnl,Chnl,fsel) name(Lyr_,\"Sky\")] Invr=true Clcl=Clcn:Sbtr Opct=80#Prc "
       "PrsT=true}}"},
      {"image.applyImage", R"({"source":{"channel":"alpha"}})",
       "step 1 of `A` (`image.applyImage`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
  });
}

TEST(AtnConverters, TransformRotateAndFlip) {
  // Takes finished values instead of numbers, so that each case chooses its own units.
  const auto offset = [](d::Value h, d::Value v) { return ob(D("Ofst", {{"Hrzn", std::move(h)}, {"Vrtc", std::move(v)}})); };
  const d::Value layer = ref({r_enum("Lyr ", "Ordn", "Trgt")});
  // An offset alone is a move in whole pixels: 12.4 gives 12 and -7.5 gives -8. Together with a
  // scale it belongs to the transform and keeps its fractions. An unknown interpolation is
  // dropped; a skew refuses the event. Angles are reduced by full turns, so 450 is 90, and
  // 89.9999999 still counts as a quarter. Other angles give a positive angle with a direction, for
  // the canvas but not for a layer. No reference means the canvas.
  check({
      {"a move of the layer", "Trnf", make({{"null", layer}, {"Ofst", offset(px(12.4), px(-7.5))}}),
       R"([["layer.translate",{"dx":12,"dy":-8}]])"},
      {"a scale", "Trnf",
       make({{"null", layer}, {"Ofst", offset(px(12.4), px(-7.5))}, {"Wdth", pc(150)}, {"Intr", enm("Intp", "Bcbc")}}),
       R"([["edit.transform",{"dx":12.4,"dy":-7.5,"interpolation":"bicubic","scaleX":150}]])"},
      {"an interpolation the command lacks", "Trnf", make({{"null", layer}, {"Angl", ang(5)}, {"Intr", enm("Intp", "bicubicSharper")}}),
       R"([["edit.transform",{"rotate":5}]])"},
      {"an offset in points", "Trnf", make({{"null", layer}, {"Ofst", offset(unit("#Rlt", 1), px(1))}}), "unmapped"},
      {"a skew", "Trnf", make({{"null", layer}, {"Skew", lng(1)}}), "unmapped"},
      {"the selection", "Trnf", make({{"null", ref({r_prop("Chnl", "fsel")})}, {"Ofst", offset(px(1.5), px(2))}}),
       R"([["select.transformSelection",{"dx":1.5,"dy":2}]])"},
      {"a document", "Trnf", make({{"null", ref({r_enum("Dcmn", "Ordn", "Trgt")})}}), "unmapped"},
      {"a quarter turn of the canvas", "Rtte", make({{"null", ref({r_enum("Dcmn", "Ordn", "Frst")})}, {"Angl", ang(450)}}),
       R"([["image.imageRotation.90cw",{}]])"},
      {"minus a quarter", "Rtte", make({{"Angl", ang(-90)}}), R"([["image.imageRotation.90ccw",{}]])"},
      {"nearly a quarter", "Rtte", make({{"Angl", ang(89.9999999)}}), R"([["image.imageRotation.90cw",{}]])"},
      {"an arbitrary angle", "Rtte", make({{"Angl", ang(-30)}}),
       R"([["image.rotation.arbitrary",{"angle":30,"direction":"ccw"}]])"},
      {"an arbitrary angle of a layer", "Rtte", make({{"null", layer}, {"Angl", ang(45)}}), "unmapped"},
      {"a half turn of a layer", "Rtte", make({{"null", layer}, {"Angl", ang(180)}}), R"([["edit.transform.rotate180",{}]])"},
      {"a flip with a blank", "Flip", make({{"Axis", enm("Ornt", "Hrzn ")}}),
       R"([["image.imageRotation.flipCanvasHorizontal",{}]])"},
      {"an unknown axis", "Flip", make({{"null", layer}, {"Axis", enm("Ornt", "Diag")}}),
       R"([["edit.transform.flipVertical",{}]])"},
  });
  // A transform given as a matrix is refused. The offset is written even when it is zero, but a
  // side that is not scaled is left out. Counterclockwise turns are negative angles: 30 with "ccw"
  // gives -30. Layer steps carry a reference to the target layer and canvas steps carry none,
  // which is what import uses to tell them apart.
  check({
      {"edit.transform", R"({"matrix":[1,0,0,1,0,0]})",
       "step 1 of `A` (`edit.transform`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"edit.transform", R"({"scaleY":50})",
       "Trnf: null{null=ref[enum(Lyr_,Ordn,Trgt)] FTcs=QCSt:Qcsa Ofst=Ofst{Hrzn=0#Pxl Vrtc=0#Pxl} Hght=50#Prc}"},
      {"image.rotation.arbitrary", R"({"angle":30,"direction":"ccw"})", "Rtte: null{Angl=-30#Ang}"},
      {"edit.transform.rotate90Ccw", "{}", "Rtte: null{null=ref[enum(Lyr_,Ordn,Trgt)] Angl=-90#Ang}"},
      {"image.imageRotation.flipCanvasVertical", "{}", "Flip: null{Axis=Ornt:Vrtc}"},
  });
}

TEST(AtnConverters, ImageCanvasAndCrop) {
  // Two equal percentages collapse into one; different ones are refused. A resolution alone means
  // no resampling, while with an interpolation the print size is kept. A resampling method without
  // a counterpart refuses the event. Missing anchors mean the centre. As with selections, the crop
  // rounds position and size separately: left 20.6 gives 21, and the width 220.4 - 20.6 = 199.8
  // gives 200. No rectangle at all means a crop to the selection, but one with an edge missing is
  // refused.
  check({
      {"both sides in percent", "ImgS", make({{"Wdth", pc(50)}, {"Hght", pc(50)}}),
       R"([["image.imageSize",{"percent":50}]])"},
      {"sides in different percentages", "ImgS", make({{"Wdth", pc(50)}, {"Hght", pc(60)}}), "unmapped"},
      {"a width in pixels", "ImgS", make({{"Wdth", px(1024.5)}}), R"([["image.imageSize",{"width":1025}]])"},
      {"one side in percent, constrained", "ImgS",
       make({{"Wdth", pc(50)}, {"CnsP", boolean(true)}, {"Intr", enm("Intp", "Bcbc")}}),
       R"([["image.imageSize",{"percent":50,"resample":"bicubic"}]])"},
      // Without Constrain Proportions the other side keeps its size: no uniform percentage says that.
      {"one side in percent, free", "ImgS", make({{"Wdth", pc(200)}, {"Intr", enm("Intp", "Bcbc")}}), "unmapped"},
      {"one side in percent, not constrained", "ImgS", make({{"Hght", pc(200)}, {"CnsP", boolean(false)}}), "unmapped"},
      {"one side in pixels and one in percent", "ImgS", make({{"Wdth", px(800)}, {"Hght", pc(50)}}),
       R"([["image.imageSize",{"percent":50,"width":800}]])"},
      {"a resolution alone", "ImgS", make({{"Rslt", unit("#Rsl", 300)}}),
       R"([["image.imageSize",{"resample":"none","resolution":300}]])"},
      {"a resolution kept in print", "ImgS", make({{"Rslt", unit("#Rsl", 300)}, {"Intr", enm("Intp", "Bcbc")}}),
       R"([["image.imageSize",{"keepPrintSize":true,"resample":"bicubic","resolution":300}]])"},
      {"a resampling outside the table", "ImgS", make({{"Rslt", unit("#Rsl", 300)}, {"Intr", enm("Intp", "Lnzs")}}),
       "unmapped"},
      {"nothing usable", "ImgS", make({{"scaleStyles", boolean(true)}}), "unmapped"},
      {"a width in points", "ImgS", make({{"Wdth", unit("#Rlt", 5)}}), "unmapped"},
      {"a canvas without anchors", "CnvS", make({{"Wdth", px(10)}}),
       R"([["image.canvasSize",{"anchor":"center","width":10}]])"},
      {"a canvas anchored top right", "CnvS", make({{"Vrtc", enm("VrtL", "Top ")}, {"Hrzn", enm("HrzL", "Rght")}}),
       R"([["image.canvasSize",{"anchor":"topRight"}]])"},
      {"a canvas in percent", "CnvS", make({{"Hght", pc(200)}, {"Vrtc", enm("VrtL", "Top ")}}), "unmapped"},
      {"a canvas of another colour", "CnvS",
       make({{"canvasExtensionColorType", enm("canvasExtensionColorType", "Othr")},
             {"canvasExtensionColor", ob(D("RGBC", {{"Rd  ", dbl(1)}, {"Grn ", dbl(2)}, {"Bl  ", dbl(3)}}))}}),
       R"([["image.canvasSize",{"anchor":"center","extensionColor":"#010203"}]])"},
      {"a canvas of another colour not given", "CnvS",
       make({{"canvasExtensionColorType", enm("canvasExtensionColorType", "Othr")}}), "unmapped"},
      {"crop to the selection", "Crop", make({}), R"([["image.crop",{}]])"},
      {"crop a rectangle", "Crop",
       make({{"To  ", ob(D("Rctn", {{"Top ", px(10.4)}, {"Left", px(20.6)}, {"Btom", px(110.5)}, {"Rght", px(220.4)}}))}}),
       R"([["image.crop",{"height":100,"width":200,"x":21,"y":10}]])"},
      // Edges relative to the canvas are never pixels.
      {"crop a rectangle in percent", "Crop",
       make({{"To  ", ob(D("Rctn", {{"Top ", pc(25)}, {"Left", pc(25)}, {"Btom", pc(75)}, {"Rght", pc(75)}}))}}),
       "unmapped"},
      {"crop without a bottom", "Crop", make({{"To  ", ob(D("Rctn", {{"Top ", px(1)}, {"Left", px(1)}, {"Rght", px(1)}}))}}),
       "unmapped"},
      {"crop keeping pixels", "Crop", make({{"Dlt ", boolean(false)}}), R"([["image.crop",{"deleteCroppedPixels":false}]])"},
  });
  // A percentage is written to both sides with the proportions constrained, the form that reads
  // back as one percentage. Resampling "none" is expressed by leaving the interpolation out. The
  // extension colour must be a hex text, so "red" refuses the step. A crop with a width but no
  // full rectangle writes no edges and keeps the angle.
  check({
      {"image.imageSize", R"({"percent":50,"width":800})",
       "ImgS: null{Wdth=50#Prc Hght=50#Prc CnsP=true Wdth=800#Pxl}"},
      {"image.imageSize", R"({"resample":"lanczos"})",
       "step 1 of `A` (`image.imageSize`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"image.imageSize", R"({"resolution":300,"resample":"none"})", "ImgS: null{Rslt=300#Rsl}"},
      {"image.canvasSize", R"({"anchor":"TopLeft","extensionColor":"#102030"})",
       "CnvS: null{Hrzn=HrzL:Left Vrtc=VrtL:Cntr 'canvasExtensionColorType'='canvasExtensionColorType':Othr "
       "'canvasExtensionColor'=RGBC{Rd__=16 Grn_=32 Bl__=48}}"},
      {"image.canvasSize", R"({"extensionColor":"red"})",
       "step 1 of `A` (`image.canvasSize`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"image.crop", R"({"width":5,"angle":3})", "Crop: null{Angl=3#Ang}"},
  });
}

TEST(AtnConverters, MoveAlignDuplicateDeleteAndMerge) {
  // Shared by the rows that act on the active layer. The refused rows swap in another target to
  // show that the target decides, not the event code.
  const d::Value layer = ref({r_enum("Lyr ", "Ordn", "Trgt")});
  // The distance of a move, with the unit chosen by the case for each direction.
  const auto to = [](d::Value h, d::Value v) { return ob(D("Ofst", {{"Hrzn", std::move(h)}, {"Vrtc", std::move(v)}})); };
  // Pixels are rounded, 10.5 to 11 and -3.5 to -4; points keep their fractions and add a unit, and
  // a mix of both is refused. One place forward has a step, two places have none. For the delete
  // event the target is everything: none clears, the targeted channel deletes the layer mask, and
  // a named channel or the guides are refused, so that no other content is deleted by mistake.
  // "MrgV" with "Dplc" stamps instead of merging.
  check({
      {"a move in pixels", "move", make({{"null", layer}, {"T   ", to(px(10.5), px(-3.5))}}),
       R"([["layer.translate",{"dx":11,"dy":-4}]])"},
      {"a move in points", "move", make({{"null", layer}, {"T   ", to(unit("#Rlt", 10.5), unit("#Rlt", -3.5))}}),
       R"([["layer.translate",{"dx":10.5,"dy":-3.5,"units":"pt"}]])"},
      {"mixed units", "move", make({{"null", layer}, {"T   ", to(px(1), unit("#Rlt", 1))}}), "unmapped"},
      {"to the back", "move", make({{"null", layer}, {"T   ", ref({r_enum("Lyr ", "Ordn", "Back")})}}),
       R"([["layer.arrange.sendToBack",{}]])"},
      {"one forward", "move", make({{"null", layer}, {"T   ", ref({r_rel("Lyr ", 1)})}}),
       R"([["layer.arrange.bringForward",{}]])"},
      {"two forward", "move", make({{"null", layer}, {"T   ", ref({r_rel("Lyr ", 2)})}}), "unmapped"},
      {"a channel", "move", make({{"null", ref({r_enum("Chnl", "Ordn", "Trgt")})}, {"T   ", to(px(1), px(1))}}), "unmapped"},
      {"align to the canvas", "Algn", make({{"Usng", enm("ADSt", "AdCV")}, {"alignToCanvas", boolean(true)}}),
       R"([["layer.align.verticalCenters",{"to":"canvas"}]])"},
      {"duplicate a layer", "Dplc", make({{"null", layer}, {"Nm  ", txt("copy")}, {"Vrsn", lng(5)}}),
       R"([["layer.duplicate",{"name":"copy"}]])"},
      {"duplicate into another document", "Dplc", make({{"null", layer}, {"T   ", ref({r_name("Dcmn", "X")})}}), "unmapped"},
      {"duplicate the document", "Dplc", make({{"null", ref({r_enum("Dcmn", "Ordn", "Frst")})}, {"Mrgd", boolean(true)}}),
       R"([["image.duplicate",{"mergedOnly":true}]])"},
      {"save the selection", "Dplc", make({{"null", ref({r_prop("Chnl", "fsel")})}}), "unmapped"},
      {"delete without a target", "Dlt ", make({}), R"([["edit.clear",{}]])"},
      {"delete the mask", "Dlt ", make({{"null", ref({r_enum("Chnl", "Ordn", "Trgt")})}}),
       R"([["layer.layerMask.delete",{}]])"},
      {"delete a channel by name", "Dlt ", make({{"null", ref({r_name("Chnl", "Alpha 1")})}}), "unmapped"},
      {"clear the guides", "Dlt ", make({{"null", ref({r_enum("Gd  ", "Ordn", "Al  ")})}}), "unmapped"},
      {"stamp visible", "MrgV", make({{"Dplc", boolean(true)}}), R"([["layer.stampVisible",{}]])"},
      {"merge visible", "mergeVisible", make({}), R"([["layer.mergeVisible",{}]])"},
  });
  // A missing direction of a move is written as 0 pixels, and a numeric layer becomes the target
  // layer. A unit without a counterpart, here "mm", refuses the step. Aligning to the selection
  // writes the canvas switch as false instead of leaving it out. Clearing writes no reference,
  // which is what keeps it apart from deleting the mask.
  check({
      {"layer.translate", R"({"dx":5,"layer":12})",
       "move: null{null=ref[enum(Lyr_,Ordn,Trgt)] T___=Ofst{Hrzn=5#Pxl Vrtc=0#Pxl}}"},
      {"layer.translate", R"({"dx":5,"units":"mm"})",
       "step 1 of `A` (`layer.translate`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
      {"layer.arrange.sendToBack", "{}", "move: null{null=ref[enum(Lyr_,Ordn,Trgt)] T___=ref[enum(Lyr_,Ordn,Back)]}"},
      {"layer.align.leftEdges", R"({"to":"selection"})",
       "Algn: null{null=ref[enum(Lyr_,Ordn,Trgt)] Usng=ADSt:AdLf 'alignToCanvas'=false}"},
      {"image.duplicate", R"({"name":"N"})", "Dplc: null{null=ref[enum(Dcmn,Ordn,Frst)] Nm__=\"N\"}"},
      {"layer.layerMask.delete", "{}", "Dlt_: null{null=ref[enum(Chnl,Ordn,Trgt)]}"},
      {"edit.clear", "{}", "Dlt_: null{}"},
      {"layer.mergeVisible", "{}", "MrgV: null{}"},
  });
}

TEST(AtnConverters, DocumentAndClipboardEvents) {
  // Closing with a saved file takes two steps, the save first, since there would be no document
  // left to save afterwards. A path must be a path record; plain text refuses the open event. The
  // key for pasting in place is the long id "inPlace": the code "inPl" is another key and gives an
  // ordinary paste. A clear event with the quick mask as its target leaves that mode, without a
  // target it clears pixels.
  check({
      {"close and save", "Cls ", make({{"Svng", enm("YsN ", "Ys")}}), R"([["file.save",{}],["file.close",{}]])"},
      {"close", "Cls ", make({{"Svng", enm("YsN ", "N")}}), R"([["file.close",{}]])"},
      {"place linked", "Plc ", make({{"null", path_value("/a/b.psd")}, {"Lnkd", boolean(true)}, {"Wdth", pc(50)}}),
       R"([["file.placeLinked",{"path":"/a/b.psd","scale":50}]])"},
      {"open", "Opn ", make({{"null", path_value("/a/b.psd")}}), R"([["file.openAs",{"path":"/a/b.psd"}]])"},
      {"open without a path", "Opn ", make({{"null", txt("/a/b.psd")}}), "unmapped"},
      {"paste in place under a code", "past", make({{"inPl", boolean(true)}}), R"([["edit.paste",{}]])"},
      {"paste in place", "past", make({{"inPlace", boolean(true)}}), R"([["edit.pasteSpecial.pasteInPlace",{}]])"},
      {"leave quick mask", "clearEvent", make({{"null", ref({r_prop("Prpr", "QucM")})}}),
       R"([["select.editInQuickMaskMode",{"on":false}]])"},
      {"clear", "clearEvent", make({}), R"([["edit.clear",{}]])"},
      {"purge histories", "Prge", make({{"null", enm("PrgI", "Hsty")}}), R"([["edit.purge.histories",{}]])"},
      {"purge something else", "Prge", make({{"null", enm("PrgI", "Pttn")}}), "unmapped off"},
      {"reset the colours", "Rset", make({{"null", ref({r_prop("Clr ", "Clrs")})}}), R"([["tools.defaultColors",{}]])"},
      {"reset the foreground", "Rset", make({{"null", ref({r_prop("Clr ", "FrgC")})}}), "unmapped off"},
  });
  // The scale of a placed file is written to both sides, so width and height stay in proportion,
  // and "Lnkd" tells embedded from linked. A path that is not text refuses the step. "inPlace" is
  // written under its long id, the one that import looks for.
  check({
      {"file.close", R"({"save":true})", "Cls_: null{Svng=YsN_:N___}"},
      {"file.placeEmbedded", R"({"path":"/a.png","scale":50})",
       "Plc_: null{null=path(/a.png) FTcs=QCSt:Qcsa Wdth=50#Prc Hght=50#Prc Lnkd=false Antl=true}"},
      {"edit.pasteSpecial.pasteInPlace", "{}", "past: null{'inPlace'=true AntA=Annt:Anno}"},
      {"edit.purge.all", "{}", "Prge: null{null=PrgI:Al__}"},
      {"tools.defaultColors", "{}", "Rset: null{null=ref[prop(Clr_,Clrs)]}"},
      {"file.openAs", R"({"path":5})",
       "step 1 of `A` (`file.openAs`) has no Photoshop equivalent; pass \"skipUnsupported\": true to leave it out"},
  });
}

TEST(AtnConverters, PlayStopAndIf) {
  // Names an action. A play event pairs it with the name of its set, in the same reference.
  const auto actn = [](std::string_view name) { return r_name("Actn", name); };
  // Actions are found by name, so playing by index is refused, and the name of the set is not
  // carried over. A stop without "Cntn" does not allow continuing. A condition may be a code or a
  // long id and is exact about case: "isOpen" is known, "modeisrgb" is not. Both branches always
  // appear in the result; a missing branch, or one that refers to no action, is null.
  check({
      {"play by name", "Ply ", make({{"null", ref({actn("Vignette"), r_name("ASet", "Set")})}}),
       R"([["actions.play",{"action":"Vignette"}]])"},
      {"play by index", "Ply ", make({{"null", ref({d::ref::Index{class_of("Actn"), 3}})}}), "unmapped"},
      {"a stop", "Stop", make({{"Msge", txt("Check")}}), R"([["actions.stopMessage",{"allowContinue":false,"message":"Check"}]])"},
      {"an if of layers", "conditional",
       make({{"null", enm("Cndt", "Lyrs")}, {"then", ref({r_enum("Lyr ", "Ordn", "Trgt")})}}),
       R"([["actions.conditional",{"else":null,"if":"hasLayers","then":null}]])"},
      {"an if by name", "conditional", make({{"null", d::val::Enumerated{code("Cndt"), d::Id::make("isOpen")}}, {"else", ref({actn("B")})}}),
       R"([["actions.conditional",{"else":"B","if":"isOpen","then":null}]])"},
      {"a condition in the wrong case", "conditional", make({{"null", d::val::Enumerated{code("Cndt"), d::Id::make("modeisrgb")}}}),
       "unmapped"},
  });
  // Without a set in the parameters the reference names "Set"; an explicit one replaces it. A
  // message that is not text becomes an empty message, and the stop is still written. A branch
  // that is null or missing leaves its item out, where import would report it as null.
  check({
      {"actions.play", R"({"action":"Vignette"})",
       "Ply_: null{null=ref[name(Actn,\"Vignette\") name(ASet,\"Set\")]}"},
      {"actions.play", R"({"action":"Vignette","set":"Mine"})",
       "Ply_: null{null=ref[name(Actn,\"Vignette\") name(ASet,\"Mine\")]}"},
      {"actions.stopMessage", R"({"message":7})", "Stop: null{Msge=\"\" Cntn=false}"},
      {"actions.conditional", R"({"if":"hasLayers","then":"A","else":null})",
       "conditional: null{null=Cndt:Lyrs then=ref[name(Actn,\"A\") name(ASet,\"Set\")]}"},
      {"actions.conditional", R"({"if":"isOpen"})", "conditional: null{null=Cndt:'isOpen'}"},
  });
}

}  // namespace
}  // namespace ostrel::cmds::atn_cmds
