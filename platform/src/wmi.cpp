// The stand-in WMI client interfaces: the locator that CoCreateInstance
// makes for CLSID_WbemLocator, the services of one namespace, the result
// enumerators and the class objects (class definitions, instances and method
// parameter sets), answered from the repository and the WQL engine.
#include "wmi_repository.h"
#include "wql.h"

#include <sim/com.h>
#include <sim/faults.h>
#include <sim/text.h>

#include <wbemidl.h>

#include <algorithm>
#include <cstring>
#include <memory>

// The explicit extern gives these namespace-scope constants external linkage, so other translation
// units can refer to them. A plain const in C++ stays local to its file unless an earlier
// declaration says otherwise.
extern "C" const CLSID CLSID_WbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IWbemServices = {
    0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
extern "C" const IID IID_IWbemClassObject = {
    0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
extern "C" const IID IID_IEnumWbemClassObject = {
    0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

SIM_COM_INTERFACE(IWbemLocator);
SIM_COM_INTERFACE(IWbemServices);
SIM_COM_INTERFACE(IWbemClassObject);
SIM_COM_INTERFACE(IEnumWbemClassObject);

namespace sim::wmi {
namespace {

using detail::ClassDef;
using detail::ClassPtr;
using detail::MethodDecl;
using detail::PropertyDecl;

std::u16string wide(std::string_view s) { return sim::utf8_to_utf16(s); }
std::string narrow(std::u16string_view s) { return sim::utf16_to_utf8(s); }

// Null becomes an empty string. The text is read up to its first NUL, so a BSTR passed through
// here loses whatever follows an embedded one.
std::u16string from_wide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// The length is passed explicitly, so the view needs no terminator and embedded NULs survive. The
// result belongs to whoever receives it and is freed with SysFreeString.
BSTR alloc_bstr(std::u16string_view s) { return SysAllocStringLen(s.data(), UINT(s.size())); }

// Hands `s` out as a new BSTR in *out.
HRESULT hand_out_text(std::u16string_view s, BSTR *out) {
  *out = alloc_bstr(s);
  // An empty string still gets a real zero-length BSTR, so a null pointer here can only mean that
  // the allocation failed.
  return *out ? WBEM_S_NO_ERROR : WBEM_E_OUT_OF_MEMORY;
}

// ---- CIM values and VARIANTs --------------------------------------------------

VARTYPE element_vartype(int32_t base) {
  // This mapping decides both how wide a write store_element makes and which element type
  // to_variant gives a SAFEARRAY. The two must keep agreeing, or writes would run past their
  // slots.
  switch (base) {
  case CIM_SINT8:
  case CIM_SINT16:
  case CIM_CHAR16: return VT_I2;
  case CIM_UINT8: return VT_UI1;
  // A uint16 goes out as VT_I4 because VT_I2 is signed and stops at 32767, while the property can
  // hold 65535.
  case CIM_UINT16:
  case CIM_SINT32:
  case CIM_UINT32: return VT_I4;
  case CIM_REAL32: return VT_R4;
  case CIM_REAL64: return VT_R8;
  case CIM_BOOLEAN: return VT_BOOL;
  default: return VT_BSTR; // string, datetime, reference, sint64, uint64
  }
}

// A uint64 above the int64 range wraps to a negative number here. That does no harm to the narrow
// types store_element writes, since it keeps only the low bits. Text and doubles give 0.
int64_t integer_of(const Value::Scalar &s) {
  if (auto *i = std::get_if<int64_t>(&s)) return *i;
  if (auto *u = std::get_if<uint64_t>(&s)) return int64_t(*u);
  if (auto *b = std::get_if<bool>(&s)) return *b;
  return 0;
}

// Integers become decimal text, which is how 64-bit values reach the caller as BSTRs. A bool or a
// double gives an empty string.
std::u16string text_of(const Value::Scalar &s) {
  if (auto *t = std::get_if<std::u16string>(&s)) return *t;
  if (auto *u = std::get_if<uint64_t>(&s)) return wide(std::to_string(*u));
  if (auto *i = std::get_if<int64_t>(&s)) return wide(std::to_string(*i));
  return {};
}

// Writes one element in the representation WMI uses for the type.
HRESULT store_element(int32_t base, const Value::Scalar &s, void *slot) {
  // The slot must be at least as wide as the VARTYPE chosen for the base. It is written without
  // being read or freed first, so a slot that already held a BSTR would leak it.
  switch (element_vartype(base)) {
  case VT_I2: *static_cast<SHORT *>(slot) = SHORT(integer_of(s)); return S_OK;
  case VT_UI1: *static_cast<BYTE *>(slot) = BYTE(integer_of(s)); return S_OK;
  // Going through uint32_t keeps the low 32 bits as they are: 4294967295 becomes 0xFFFFFFFF and is
  // handed out as the LONG -1. coerce turns it back on the way in.
  case VT_I4: *static_cast<LONG *>(slot) = LONG(uint32_t(integer_of(s))); return S_OK;
  // std::get throws if the scalar holds another alternative, so a value of a real type must hold a
  // double, and likewise a boolean must hold a bool.
  case VT_R4: *static_cast<FLOAT *>(slot) = FLOAT(std::get<double>(s)); return S_OK;
  case VT_R8: *static_cast<DOUBLE *>(slot) = std::get<double>(s); return S_OK;
  case VT_BOOL:
    *static_cast<VARIANT_BOOL *>(slot) = std::get<bool>(s) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  default: return hand_out_text(text_of(s), static_cast<BSTR *>(slot));
  }
}

// The value as the caller receives it: uint64 and sint64 as decimal BSTRs,
// uint16, uint32 and sint32 as VT_I4, uint8 as VT_UI1, arrays as SAFEARRAYs.
HRESULT to_variant(const Value &v, VARIANT *out) {
  // VariantInit only resets the tag and frees nothing, so a VARIANT that still owns a string or an
  // array must be cleared by the caller beforehand. It also leaves *out as VT_EMPTY if a later
  // step fails.
  VariantInit(out);
  if (v.is_null()) {
    // A null scalar and a null array look the same in the VARIANT. A caller who needs the type
    // gets it from the separate CIMTYPE output of report.
    out->vt = VT_NULL;
    return S_OK;
  }
  int32_t base = v.type().base;
  VARTYPE vt = element_vartype(base);
  if (!v.type().array) {
    // The value is built in a temporary and copied only when complete, so a failed string
    // allocation never leaves *out with a tag that promises a value.
    VARIANT tmp;
    VariantInit(&tmp);
    tmp.llVal = 0; // narrower types leave the rest of the value field zero
    HRESULT hr = store_element(base, v.elements().at(0), &tmp.llVal);
    if (FAILED(hr)) return hr;
    tmp.vt = vt;
    *out = tmp;
    return S_OK;
  }
  if (const std::vector<uint8_t> *bytes = v.byte_array()) {
    SAFEARRAY *sa = SafeArrayCreateVector(VT_UI1, 0, ULONG(bytes->size()));
    if (!sa) return WBEM_E_OUT_OF_MEMORY;
    // The empty case is skipped because data() of an empty vector may be null, which memcpy does
    // not allow even for zero bytes.
    if (!bytes->empty()) std::memcpy(sa->pvData, bytes->data(), bytes->size());
    out->vt = VARTYPE(VT_ARRAY | VT_UI1);
    out->parray = sa;
    return S_OK;
  }
  SAFEARRAY *sa = SafeArrayCreateVector(vt, 0, ULONG(v.elements().size()));
  if (!sa) return WBEM_E_OUT_OF_MEMORY;
  auto *data = static_cast<unsigned char *>(sa->pvData);
  for (size_t i = 0; i < v.elements().size(); ++i) {
    // Elements lie cbElements bytes apart: in a VT_I4 array element 3 starts at byte 12, in a
    // VT_UI1 array at byte 3.
    HRESULT hr = store_element(base, v.elements()[i], data + i * sa->cbElements);
    if (FAILED(hr)) {
      // Destroying a VT_BSTR array also frees the strings already stored in it, so a failure at
      // the third element does not leak the first two.
      SafeArrayDestroy(sa);
      return hr;
    }
  }
  out->vt = VARTYPE(VT_ARRAY | vt);
  out->parray = sa;
  return S_OK;
}

// One element of a caller's VARIANT or SAFEARRAY, read for conversion.
struct Incoming {
  // None marks a VARTYPE that read_element does not handle. Each branch of coerce refuses it, so
  // such input ends as WBEM_E_TYPE_MISMATCH.
  enum Kind { None, Integer, Boolean, Text, Real } kind = None;
  // Sign and magnitude are kept apart so that one form covers the full range of both int64 and
  // uint64: -5 is negative with magnitude 5, and 18446744073709551615 fits as a plain magnitude.
  bool negative = false;
  uint64_t magnitude = 0;
  bool boolean = false;
  std::u16string text;
  double real = 0;
  // The source type is kept because coerce treats a negative VT_I4 meant for a uint32 differently
  // from other negative integers.
  VARTYPE vt = VT_EMPTY;
};

void set_int(Incoming &in, int64_t x) {
  in.kind = Incoming::Integer;
  in.negative = x < 0;
  // The negation is done on unsigned numbers, since negating the smallest int64 would overflow.
  // For -5 this is 0 - (2^64 - 5) = 5, and for the smallest value it gives 2^63.
  in.magnitude = x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x);
}

// p points at the raw value itself, either the value field of a VARIANT or a slot of a SAFEARRAY,
// and is read with the width that vt implies. By-reference types must be refused before this call,
// because their slot holds a pointer.
Incoming read_element(VARTYPE vt, const void *p) {
  Incoming in;
  in.vt = vt;
  switch (vt) {
  case VT_I1: set_int(in, *static_cast<const signed char *>(p)); break;
  case VT_UI1: set_int(in, *static_cast<const BYTE *>(p)); break;
  case VT_I2: set_int(in, *static_cast<const SHORT *>(p)); break;
  case VT_UI2: set_int(in, *static_cast<const USHORT *>(p)); break;
  case VT_I4:
  case VT_INT: set_int(in, *static_cast<const LONG *>(p)); break;
  case VT_UI4:
  case VT_UINT: set_int(in, *static_cast<const ULONG *>(p)); break;
  case VT_I8: set_int(in, *static_cast<const LONGLONG *>(p)); break;
  case VT_UI8:
    // set_int takes an int64, so a VT_UI8 above 9223372036854775807 would come out negative there.
    // The magnitude is stored directly instead.
    in.kind = Incoming::Integer;
    in.magnitude = *static_cast<const ULONGLONG *>(p);
    break;
  case VT_BOOL:
    in.kind = Incoming::Boolean;
    in.boolean = *static_cast<const VARIANT_BOOL *>(p) != VARIANT_FALSE;
    break;
  case VT_R4:
    in.kind = Incoming::Real;
    in.real = *static_cast<const FLOAT *>(p);
    break;
  case VT_R8:
    in.kind = Incoming::Real;
    in.real = *static_cast<const DOUBLE *>(p);
    break;
  case VT_BSTR: {
    BSTR b = *static_cast<const BSTR *>(p);
    in.kind = Incoming::Text;
    // SysStringLen gives the stored length, so embedded NULs are kept. A null BSTR counts as empty
    // text, not as a missing value.
    if (b) in.text.assign(b, SysStringLen(b));
    break;
  }
  default: break;
  }
  return in;
}

// Converts one element to the property's base type, as WMI coerces a Put.
std::optional<Value> coerce(Type t, const Incoming &in) {
  // The array flag is dropped: the result is one scalar Value even when the property is an array,
  // and from_variant collects the elements. An empty optional means the input does not suit the
  // type. A uint32 given as VT_I4 -1 arrives as negative with magnitude 1 and becomes 4294967295,
  // the reverse of what store_element does.
  Type scalar{t.base, false};
  if (detail::is_integer(t.base)) {
    if (in.kind == Incoming::Text) return detail::value_from_text(scalar, in.text);
    // Booleans and reals are not turned into integers. Only integer VARIANTs and text are accepted
    // here.
    if (in.kind != Incoming::Integer) return std::nullopt;
    // A uint32 above 0x7FFFFFFF travels as a negative VT_I4, as WMI hands it out.
    if (t.base == CIM_UINT32 && in.vt == VT_I4 && in.negative)
      return Value::unsigned_int(scalar, uint32_t(-int64_t(in.magnitude)));
    return detail::integer_value(scalar, in.negative, in.magnitude);
  }
  if (t.base == CIM_BOOLEAN) {
    if (in.kind == Incoming::Boolean) return Value::boolean(in.boolean);
    // Nonzero integers of either sign count as true, since only the magnitude is tested.
    if (in.kind == Incoming::Integer) return Value::boolean(in.magnitude != 0);
    if (in.kind == Incoming::Text) return detail::value_from_text(scalar, in.text);
    return std::nullopt;
  }
  if (t.base == CIM_REAL32 || t.base == CIM_REAL64) {
    double d;
    if (in.kind == Incoming::Real)
      d = in.real;
    else if (in.kind == Incoming::Integer)
      d = in.negative ? -double(in.magnitude) : double(in.magnitude);
    else if (in.kind == Incoming::Text)
      return detail::value_from_text(scalar, in.text);
    else
      return std::nullopt;
    // A real is made through the JSON reader of Value, so integer input is widened to double
    // first. Integers beyond 2^53 may lose their low digits on the way.
    return Value::from_json(scalar, sim::json(d));
  }
  if (detail::is_textual(t.base)) {
    // Numbers are not formatted as text: a VT_I4 put into a string property is a type mismatch,
    // while text put into a number property is parsed.
    if (in.kind != Incoming::Text) return std::nullopt;
    return Value::of(scalar, {in.text});
  }
  return std::nullopt;
}

// Converts a caller's VARIANT to a Value of type t. A null pointer, VT_NULL and VT_EMPTY all give
// a null value that still carries its type. `out` is assigned only on success, so a failed
// conversion leaves it as it was.
HRESULT from_variant(const VARIANT *v, Type t, Value &out) {
  if (!v || v->vt == VT_NULL || v->vt == VT_EMPTY) {
    out = Value(t);
    return S_OK;
  }
  if (!t.array) {
    // A by-reference VARIANT holds a pointer in its value field, which read_element would take for
    // the value. An array for a scalar property is refused for the same kind of reason.
    if (v->vt & (VT_ARRAY | VT_BYREF)) return WBEM_E_TYPE_MISMATCH;
    // The members of the VARIANT's value union share one address, so the address of llVal serves
    // whatever type vt names.
    auto value = coerce(t, read_element(v->vt, &v->llVal));
    if (!value) return WBEM_E_TYPE_MISMATCH;
    out = *value;
    return S_OK;
  }
  // An array property takes only a one-dimensional SAFEARRAY held by value. A lone scalar is not
  // wrapped into an array of one.
  if (!(v->vt & VT_ARRAY) || (v->vt & VT_BYREF) || !v->parray || v->parray->cDims != 1)
    return WBEM_E_TYPE_MISMATCH;
  VARTYPE element = VARTYPE(v->vt & VT_TYPEMASK);
  const SAFEARRAY *sa = v->parray;
  std::vector<Value::Scalar> items;
  auto *data = static_cast<const unsigned char *>(sa->pvData);
  // Only the element count matters, not the lower bound: an array indexed 1 to 3 is read as three
  // elements from the start of its data.
  for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i) {
    const void *slot = data + size_t(i) * sa->cbElements;
    // In an array of VARIANTs each element brings its own type, so integers and text may be mixed
    // as long as each converts. An empty or null element reads as None and fails the whole array,
    // as arrays here have no null elements.
    Incoming in = element == VT_VARIANT ? read_element(static_cast<const VARIANT *>(slot)->vt,
                                                       &static_cast<const VARIANT *>(slot)->llVal)
                                        : read_element(element, slot);
    auto value = coerce(t, in);
    if (!value) return WBEM_E_TYPE_MISMATCH;
    // coerce returns a scalar, so its single element is what goes into the array.
    items.push_back(value->elements().at(0));
  }
  out = Value::of(t, std::move(items));
  return S_OK;
}

// The CIM type a class Put gives a new property when the caller names none.
std::optional<Type> type_of_variant(const VARIANT *v) {
  if (!v) return std::nullopt;
  // The array flag and the element type are taken apart here: VT_ARRAY | VT_BSTR gives a string
  // array, VT_BSTR alone a string.
  bool array = (v->vt & VT_ARRAY) != 0;
  switch (v->vt & VT_TYPEMASK) {
  case VT_BSTR: return Type{CIM_STRING, array};
  // The signed type is assumed, since a VT_I4 does not say whether it stands for a uint32. A
  // caller who wants the unsigned type has to name it in Put.
  case VT_I4: return Type{CIM_SINT32, array};
  case VT_I2: return Type{CIM_SINT16, array};
  case VT_UI1: return Type{CIM_UINT8, array};
  case VT_BOOL: return Type{CIM_BOOLEAN, array};
  case VT_R4: return Type{CIM_REAL32, array};
  case VT_R8: return Type{CIM_REAL64, array};
  // VT_NULL and VT_EMPTY land here too: a new property without a value needs an explicit CIM type.
  default: return std::nullopt;
  }
}

// ---- Class objects --------------------------------------------------------------

bool is_system_name(std::u16string_view name) {
  // Only the prefix is tested. Get, Put and Delete use this to keep system names away from the
  // declared properties, and get_system decides which of them exist.
  return name.size() >= 2 && name.substr(0, 2) == u"__";
}

// The class of a method's parameter set.
std::shared_ptr<ClassDef> parameters_def(const std::string &ns,
                                         const std::vector<PropertyDecl> &decls) {
  auto def = std::make_shared<ClassDef>();
  def->ns = ns;
  // ClassObject::relative compares against this exact name to give parameter sets no path.
  def->name = "__PARAMETERS";
  def->properties = decls;
  return def;
}

// What Get reports of a property: its value, CIM type and flavour, each
// where the caller asked for it.
HRESULT report(const Value &v, CIMTYPE type, long flavor, VARIANT *pVal, CIMTYPE *pType,
               long *plFlavor) {
  // The value comes first because it is the only step that can fail. On failure the type and
  // flavour outputs stay untouched.
  if (pVal) {
    HRESULT hr = to_variant(v, pVal);
    if (FAILED(hr)) return hr;
  }
  if (pType) *pType = type;
  if (plFlavor) *plFlavor = flavor;
  return WBEM_S_NO_ERROR;
}

// A class definition, an instance, or a method's parameter set ("__PARAMETERS",
// as a signature class or a spawned instance). Each object owns its values;
// the class definition is shared until a Put on a class changes it.
class ClassObject final : public sim::com::Object<IWbemClassObject> {
public:
  // `values` may cover only some of the properties, or none. `def` must not be null, since it is
  // read at once.
  ClassObject(ClassPtr def, bool instance, Properties values, bool locatable)
      : def_(std::move(def)), instance_(instance), values_(std::move(values)),
        locatable_(locatable) {
    // Missing properties get a typed null, so values_ has an entry for each declared property. Get
    // and GetObjectText read with at(), which would throw if that did not hold.
    for (const auto &p : def_->properties)
      if (!values_.count(p.name)) values_[p.name] = Value(p.type);
  }

  // Makes the signature form of a parameter set: a class, not an instance, so that the caller can
  // call SpawnInstance on it and fill in the result. The caller takes over the new object's
  // reference.
  static ClassObject *parameters(const std::string &ns, const std::vector<PropertyDecl> &decls) {
    return new ClassObject(parameters_def(ns, decls), false, {}, false);
  }

  const ClassDef &def() const { return *def_; }
  const Properties &values() const { return values_; }
  bool is_instance() const { return instance_; }

  HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet **ppQualSet) override {
    // The interface methods here ask sim::fault for their own name near the start. An answer
    // replaces the call, before its arguments are checked, so the string has to stay in step with
    // the method name.
    if (auto f = sim::fault("IWbemClassObject::GetQualifierSet")) return HRESULT(f->result);
    if (ppQualSet) *ppQualSet = nullptr;
    return WBEM_E_NOT_SUPPORTED; // qualifiers are not modelled
  }

  // System names are computed by get_system and the others are looked up in the definition. The
  // output pointers may each be null when the caller does not want that part.
  HRESULT STDMETHODCALLTYPE Get(LPCWSTR wszName, long lFlags, VARIANT *pVal, CIMTYPE *pType,
                                long *plFlavor) override {
    if (auto f = sim::fault("IWbemClassObject::Get")) return HRESULT(f->result);
    if (!wszName || lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    std::u16string name(wszName);
    if (is_system_name(name)) return get_system(narrow(name), pVal, pType, plFlavor);
    const PropertyDecl *p = def_->find(narrow(name));
    if (!p) return WBEM_E_NOT_FOUND;
    // values_ is keyed by the declared spelling, so the lookup uses the name from the declaration
    // and not the text the caller passed.
    return report(values_.at(p->name), p->type.cimtype(), WBEM_FLAVOR_ORIGIN_LOCAL, pVal, pType,
                  plFlavor);
  }

  // Sets a value on an instance or a default on a class. Only a class can gain a property this
  // way; an instance is bound to its class's list. A null pVal stores a typed null.
  HRESULT STDMETHODCALLTYPE Put(LPCWSTR wszName, long lFlags, VARIANT *pVal,
                                CIMTYPE Type) override {
    if (auto f = sim::fault("IWbemClassObject::Put")) return HRESULT(f->result);
    if (!wszName || lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    std::u16string name(wszName);
    if (is_system_name(name)) return WBEM_E_READ_ONLY;
    const PropertyDecl *p = def_->find(narrow(name));
    if (!p) return instance_ ? WBEM_E_NOT_FOUND : add_property(narrow(name), pVal, Type);
    // Type 0 leaves the type to the declaration. A nonzero Type must equal it exactly: Put
    // converts the value, but it does not change the declared type.
    if (Type != 0 && Type != p->type.cimtype()) return WBEM_E_TYPE_MISMATCH;
    Value v;
    HRESULT hr = from_variant(pVal, p->type, v);
    if (FAILED(hr)) return hr;
    // The value is stored only after the conversion succeeded, so a failed Put keeps the previous
    // one.
    values_[p->name] = v;
    return WBEM_S_NO_ERROR;
  }

  // On a class this removes the property itself. On an instance only the value goes, because the
  // property belongs to the class.
  HRESULT STDMETHODCALLTYPE Delete(LPCWSTR wszName) override {
    if (auto f = sim::fault("IWbemClassObject::Delete")) return HRESULT(f->result);
    if (!wszName) return WBEM_E_INVALID_PARAMETER;
    if (is_system_name(wszName)) return WBEM_E_SYSTEM_PROPERTY;
    const PropertyDecl *p = def_->find(narrow(wszName));
    if (!p) return WBEM_E_NOT_FOUND;
    if (instance_) {
      values_[p->name] = Value(p->type);
      return WBEM_S_RESET_TO_DEFAULT;
    }
    // The definition may be shared with the repository, with clones and with spawned instances, so
    // it is copied, edited and then swapped in. Editing it in place would change those other
    // objects too.
    auto def = std::make_shared<ClassDef>(*def_);
    // p points into the old definition, which may be freed once def_ is replaced. The copied name
    // does not depend on it.
    std::string gone = p->name;
    def->properties.erase(std::remove_if(def->properties.begin(), def->properties.end(),
                                         [&](const PropertyDecl &d) { return d.name == gone; }),
                          def->properties.end());
    values_.erase(gone);
    def_ = def;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR wszQualifierName, long lFlags, VARIANT *,
                                     SAFEARRAY **pNames) override {
    if (auto f = sim::fault("IWbemClassObject::GetNames")) return HRESULT(f->result);
    if (!pNames) return WBEM_E_INVALID_PARAMETER;
    *pNames = nullptr;
    // Filtering by qualifier is refused, since there are no qualifiers to filter on. The caller's
    // pointer has already been cleared by then.
    if (wszQualifierName) return WBEM_E_NOT_SUPPORTED;
    std::vector<std::string> names;
    if (!names_for(lFlags, names)) return WBEM_E_INVALID_PARAMETER;
    SAFEARRAY *sa = SafeArrayCreateVector(VT_BSTR, 0, ULONG(names.size()));
    if (!sa) return WBEM_E_OUT_OF_MEMORY;
    for (size_t i = 0; i < names.size(); ++i) {
      // The strings go straight into the array, which owns them from then on. Destroying the array
      // after a failure therefore frees those made so far.
      if (FAILED(hand_out_text(wide(names[i]), &static_cast<BSTR *>(sa->pvData)[i]))) {
        SafeArrayDestroy(sa);
        return WBEM_E_OUT_OF_MEMORY;
      }
    }
    *pNames = sa;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE BeginEnumeration(long lEnumFlags) override {
    if (auto f = sim::fault("IWbemClassObject::BeginEnumeration")) return HRESULT(f->result);
    std::vector<std::string> names;
    if (!names_for(lEnumFlags, names)) return WBEM_E_INVALID_PARAMETER;
    // The list of names is fixed here, while Next reads each value when it gets there. Calling
    // this again drops a running enumeration and starts anew.
    enumeration_ = std::move(names);
    position_ = 0;
    return WBEM_S_NO_ERROR;
  }

  // Hands out the next name with its value and moves on. It needs BeginEnumeration first. After
  // the last name it keeps returning WBEM_S_NO_MORE_DATA until a new enumeration begins.
  HRESULT STDMETHODCALLTYPE Next(long lFlags, BSTR *strName, VARIANT *pVal, CIMTYPE *pType,
                                 long *plFlavor) override {
    if (auto f = sim::fault("IWbemClassObject::Next")) return HRESULT(f->result);
    if (lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    if (!enumeration_) return WBEM_E_UNEXPECTED;
    if (position_ == enumeration_->size()) return WBEM_S_NO_MORE_DATA;
    std::u16string name = wide((*enumeration_)[position_]);
    // The value comes through Get, so system and declared names are handled alike, and a fault set
    // for Get shows up here as well.
    HRESULT hr = Get(name.c_str(), 0, pVal, pType, plFlavor);
    if (FAILED(hr)) return hr;
    if (strName && FAILED(hand_out_text(name, strName))) {
      // A caller does not expect to own anything after a failure, so the value already handed out
      // is released again.
      if (pVal) VariantClear(pVal);
      return WBEM_E_OUT_OF_MEMORY;
    }
    // The position moves only after full success, so a call that failed can be repeated for the
    // same property.
    ++position_;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE EndEnumeration(void) override {
    if (auto f = sim::fault("IWbemClassObject::EndEnumeration")) return HRESULT(f->result);
    enumeration_.reset();
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet **pp) override {
    if (auto f = sim::fault("IWbemClassObject::GetPropertyQualifierSet")) return HRESULT(f->result);
    if (pp) *pp = nullptr;
    return WBEM_E_NOT_SUPPORTED;
  }

  // The copy shares the definition and has its own values. Sharing holds up because a class edit
  // replaces def_ in one object only. Enumeration state is not carried over, so the copy needs its
  // own BeginEnumeration.
  HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject **ppCopy) override {
    if (auto f = sim::fault("IWbemClassObject::Clone")) return HRESULT(f->result);
    if (!ppCopy) return WBEM_E_INVALID_PARAMETER;
    *ppCopy = new ClassObject(def_, instance_, values_, locatable_);
    return WBEM_S_NO_ERROR;
  }

  // Writes the object in a MOF-like form. An instance with Name set to "a" and all else null gives
  // the header line, an opening brace, a line Name = "a"; and the closing brace with a semicolon.
  HRESULT STDMETHODCALLTYPE GetObjectText(long lFlags, BSTR *pstrObjectText) override {
    if (auto f = sim::fault("IWbemClassObject::GetObjectText")) return HRESULT(f->result);
    if (!pstrObjectText || lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    std::string text = (instance_ ? "instance of " : "class ") + def_->name + "\n{\n";
    for (const auto &p : def_->properties) {
      const Value &v = values_.at(p.name);
      // An instance shows only properties that have a value. A class lists all of them with their
      // types, and adds a default only where one is set.
      if (instance_ && v.is_null()) continue;
      text += instance_ ? "\t" + p.name : "\t" + p.type.name() + " " + p.name;
      // Values are written as JSON, so quoting and escapes in strings follow JSON rules.
      if (!v.is_null()) text += " = " + v.to_json().dump();
      text += ";\n";
    }
    text += "};\n";
    return hand_out_text(wide(text), pstrObjectText);
  }

  HRESULT STDMETHODCALLTYPE SpawnDerivedClass(long, IWbemClassObject **pp) override {
    if (auto f = sim::fault("IWbemClassObject::SpawnDerivedClass")) return HRESULT(f->result);
    if (pp) *pp = nullptr;
    return WBEM_E_NOT_SUPPORTED; // the repository has no class hierarchy
  }

  // Works on a class definition and on a signature from GetMethod, whose spawned instance is then
  // passed to ExecMethod. The new instance inherits whether it can have a path.
  HRESULT STDMETHODCALLTYPE SpawnInstance(long lFlags, IWbemClassObject **ppNewInstance) override {
    if (auto f = sim::fault("IWbemClassObject::SpawnInstance")) return HRESULT(f->result);
    if (!ppNewInstance || lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    *ppNewInstance = nullptr;
    if (instance_) return WBEM_E_INVALID_OPERATION;
    // The class's values are the defaults of the new instance.
    *ppNewInstance = new ClassObject(def_, true, values_, locatable_);
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE CompareTo(long, IWbemClassObject *pCompareTo) override {
    if (auto f = sim::fault("IWbemClassObject::CompareTo")) return HRESULT(f->result);
    // The cast gives null both for a null pointer and for an object of another implementation,
    // whose values could not be read directly. Both are invalid parameters.
    auto *other = dynamic_cast<ClassObject *>(pCompareTo);
    if (!other) return WBEM_E_INVALID_PARAMETER;
    // The flags are ignored. Class and instance never compare equal, and the class is judged by
    // name, not by namespace.
    bool same = instance_ == other->instance_ && same_name(def_->name, other->def_->name) &&
                values_ == other->values_;
    return same ? WBEM_S_SAME : WBEM_S_DIFFERENT;
  }

  HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR wszName, BSTR *pstrClassName) override {
    if (auto f = sim::fault("IWbemClassObject::GetPropertyOrigin")) return HRESULT(f->result);
    if (!wszName || !pstrClassName) return WBEM_E_INVALID_PARAMETER;
    // With no class hierarchy, a property the class has can only come from the class itself, so
    // its name is the answer.
    if (!def_->find(narrow(wszName))) return WBEM_E_NOT_FOUND;
    return hand_out_text(wide(def_->name), pstrClassName);
  }

  HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR strAncestor) override {
    if (auto f = sim::fault("IWbemClassObject::InheritsFrom")) return HRESULT(f->result);
    if (!strAncestor) return WBEM_E_INVALID_PARAMETER;
    return WBEM_S_FALSE; // no class here has a superclass
  }

  HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR wszName, long lFlags,
                                      IWbemClassObject **ppInSignature,
                                      IWbemClassObject **ppOutSignature) override {
    if (auto f = sim::fault("IWbemClassObject::GetMethod")) return HRESULT(f->result);
    // Both outputs are cleared first because signatures leaves a pointer alone when that side has
    // no parameters. The caller then sees success with a null signature.
    if (ppInSignature) *ppInSignature = nullptr;
    if (ppOutSignature) *ppOutSignature = nullptr;
    if (!wszName || lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    const MethodDecl *m = def_->find_method(narrow(wszName));
    if (!m) return WBEM_E_NOT_FOUND;
    signatures(*m, ppInSignature, ppOutSignature);
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, long, IWbemClassObject *,
                                      IWbemClassObject *) override {
    if (auto f = sim::fault("IWbemClassObject::PutMethod")) return HRESULT(f->result);
    return WBEM_E_NOT_SUPPORTED; // methods come from providers
  }

  HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override {
    if (auto f = sim::fault("IWbemClassObject::DeleteMethod")) return HRESULT(f->result);
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(long lEnumFlags) override {
    if (auto f = sim::fault("IWbemClassObject::BeginMethodEnumeration")) return HRESULT(f->result);
    // Both accepted flag values enumerate the same methods, since no class here inherits any.
    if (lEnumFlags != 0 && lEnumFlags != WBEM_FLAG_LOCAL_ONLY) return WBEM_E_INVALID_PARAMETER;
    method_position_ = 0;
    methods_open_ = true;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE NextMethod(long lFlags, BSTR *pstrName,
                                       IWbemClassObject **ppInSignature,
                                       IWbemClassObject **ppOutSignature) override {
    if (auto f = sim::fault("IWbemClassObject::NextMethod")) return HRESULT(f->result);
    if (lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    if (!methods_open_) return WBEM_E_UNEXPECTED;
    if (method_position_ == def_->methods.size()) return WBEM_S_NO_MORE_DATA;
    const MethodDecl &m = def_->methods[method_position_++];
    if (pstrName && FAILED(hand_out_text(wide(m.name), pstrName))) return WBEM_E_OUT_OF_MEMORY;
    if (ppInSignature) *ppInSignature = nullptr;
    if (ppOutSignature) *ppOutSignature = nullptr;
    signatures(m, ppInSignature, ppOutSignature);
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE EndMethodEnumeration(void) override {
    if (auto f = sim::fault("IWbemClassObject::EndMethodEnumeration")) return HRESULT(f->result);
    methods_open_ = false;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet **pp) override {
    if (auto f = sim::fault("IWbemClassObject::GetMethodQualifierSet")) return HRESULT(f->result);
    if (pp) *pp = nullptr;
    return WBEM_E_NOT_SUPPORTED;
  }

  HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR wszMethodName, BSTR *pstrClassName) override {
    if (auto f = sim::fault("IWbemClassObject::GetMethodOrigin")) return HRESULT(f->result);
    if (!wszMethodName || !pstrClassName) return WBEM_E_INVALID_PARAMETER;
    if (!def_->find_method(narrow(wszMethodName))) return WBEM_E_NOT_FOUND;
    return hand_out_text(wide(def_->name), pstrClassName);
  }

  // \\SERVER\NAMESPACE:Class.Key="value", or empty when the object has none.
  std::u16string path() const {
    // The absolute path is built on the relative one, so an object has either both or neither, and
    // __PATH and __RELPATH are NULL together.
    std::u16string rel = relative();
    if (rel.empty()) return {};
    return u"\\\\" + wide(server_name()) + u"\\" + wide(def_->ns) + u":" + rel;
  }

private:
  // A class is named by its name alone, an instance by its class and key values. Parameter sets,
  // the empty class and query rows that lack a key have no path, which is shown by an empty
  // string.
  std::u16string relative() const {
    if (def_->name == "__PARAMETERS" || !locatable_) return {};
    if (!instance_) return wide(def_->name);
    return detail::relative_path(*def_, values_);
  }

  // A string system property that only an object with a path has: NULL
  // for any other.
  Value located_text(const std::u16string &text) const {
    // The test is on the object, not on `text`: a parameter set has a namespace in its definition,
    // yet reports NULL for __NAMESPACE.
    return relative().empty() ? Value(Type{CIM_STRING, false}) : Value::text(text);
  }

  HRESULT get_system(const std::string &name, VARIANT *pVal, CIMTYPE *pType, long *plFlavor) {
    Value v;
    // Without superclasses each class is the top of its own family, so the dynasty is the class
    // name itself.
    if (same_name(name, "__CLASS") || same_name(name, "__DYNASTY")) {
      v = Value::text(wide(def_->name));
    } else if (same_name(name, "__GENUS")) {
      v = Value::signed_int(Type{CIM_SINT32, false},
                            instance_ ? WBEM_GENUS_INSTANCE : WBEM_GENUS_CLASS);
    } else if (same_name(name, "__SUPERCLASS")) {
      v = Value(Type{CIM_STRING, false});
    } else if (same_name(name, "__PATH")) {
      v = located_text(path());
    } else if (same_name(name, "__RELPATH")) {
      v = located_text(relative());
    } else if (same_name(name, "__SERVER")) {
      v = located_text(wide(server_name()));
    } else if (same_name(name, "__NAMESPACE")) {
      v = located_text(wide(def_->ns));
    } else if (same_name(name, "__PROPERTY_COUNT")) {
      // This counts the properties of the object's own definition. A row of a query that selects 2
      // of a class's 10 properties reports 2.
      v = Value::signed_int(Type{CIM_SINT32, false}, int64_t(def_->properties.size()));
    } else {
      return WBEM_E_NOT_FOUND;
    }
    // The type comes from the value, which is why even the NULL cases above are built with an
    // explicit string type.
    return report(v, v.type().cimtype(), WBEM_FLAVOR_ORIGIN_SYSTEM, pVal, pType, plFlavor);
  }

  // A class Put of a property the class lacks declares it.
  HRESULT add_property(const std::string &name, VARIANT *pVal, CIMTYPE cimtype) {
    // Names that begin with two underscores never get here, as Put has already refused them.
    if (name.empty() || name.back() == '_') return WBEM_E_INVALID_PARAMETER;
    // A type the caller names wins. Without one it is taken from the VARIANT, so a VT_BSTR
    // declares a string.
    std::optional<Type> t = cimtype != 0 ? Type::from_cimtype(cimtype) : type_of_variant(pVal);
    // The error tells the two cases apart: an unknown CIM type was named, or none was named and
    // the VARIANT does not imply one.
    if (!t) return cimtype != 0 ? WBEM_E_INVALID_PROPERTY_TYPE : WBEM_E_INVALID_PARAMETER;
    Value v;
    HRESULT hr = from_variant(pVal, *t, v);
    if (FAILED(hr)) return hr;
    // The definition is copied only after the value converted, so a failure leaves the class
    // unchanged. As in Delete, a copy is edited because others may share the original.
    auto def = std::make_shared<ClassDef>(*def_);
    def->properties.push_back(PropertyDecl{name, *t});
    def_ = def;
    values_[name] = v;
    return WBEM_S_NO_ERROR;
  }

  // Turns the flags into a list of names for GetNames and BeginEnumeration, system names first and
  // then properties in declared order. No flags gives both groups, WBEM_FLAG_KEYS_ONLY alone gives
  // just the keys, and false means the flags are not accepted.
  bool names_for(long flags, std::vector<std::string> &names) const {
    static const char *const kSystem[] = {"__GENUS",   "__CLASS",     "__SUPERCLASS",
                                          "__DYNASTY", "__RELPATH",   "__PROPERTY_COUNT",
                                          "__SERVER",  "__NAMESPACE", "__PATH"};
    // The origin is a number packed into a bit field, not a set of independent flags:
    // WBEM_FLAG_SYSTEM_ONLY (0x30) contains the bit of WBEM_FLAG_LOCAL_ONLY (0x10). It has to be
    // masked out and compared as a whole.
    long origin = flags & WBEM_MASK_CONDITION_ORIGIN;
    bool keys_only = (flags & WBEM_FLAG_KEYS_ONLY) != 0;
    if ((flags & ~(WBEM_MASK_CONDITION_ORIGIN | WBEM_FLAG_KEYS_ONLY)) != 0) return false;
    if (origin != 0 && origin != WBEM_FLAG_SYSTEM_ONLY && origin != WBEM_FLAG_NONSYSTEM_ONLY &&
        origin != WBEM_FLAG_LOCAL_ONLY)
      return false;
    if (origin == WBEM_FLAG_SYSTEM_ONLY || (origin == 0 && !keys_only))
      names.assign(std::begin(kSystem), std::end(kSystem));
    // System names are complete at this point, so combining this origin with WBEM_FLAG_KEYS_ONLY
    // still lists them all and no keys.
    if (origin == WBEM_FLAG_SYSTEM_ONLY) return true;
    for (const auto &p : def_->properties)
      if (!keys_only || def_->is_key(p.name)) names.push_back(p.name);
    return true;
  }

  // Fills only the sides that have parameters, so callers must set both pointers to null
  // beforehand.
  void signatures(const MethodDecl &m, IWbemClassObject **in, IWbemClassObject **out) const {
    // WMI gives no signature object for a side without parameters.
    if (in && !m.in.empty()) *in = parameters(def_->ns, m.in);
    if (out && !m.out.empty()) *out = parameters(def_->ns, m.out);
  }

  // Possibly shared with other objects. It is never edited in place, only replaced by a changed
  // copy.
  ClassPtr def_;
  bool instance_;
  // Keyed by declared name, with an entry for each property of def_. Whatever changes the property
  // list has to update both.
  Properties values_;
  // False for parameter sets, for the empty class and for query rows without all their keys. Such
  // objects report NULL for the path properties.
  bool locatable_;
  // No value means that no enumeration is open. An open one over no names is an empty vector, so
  // Next can tell misuse from a list that has ended.
  std::optional<std::vector<std::string>> enumeration_;
  size_t position_ = 0;
  // Methods are walked with their own state, so a property and a method enumeration can run on one
  // object at the same time.
  bool methods_open_ = false;
  size_t method_position_ = 0;
};

// ---- Result enumerators ---------------------------------------------------------

struct Row {
  // The rows of one query or enumeration share a single definition, which may be a reduced one
  // that holds only the selected properties.
  ClassPtr def;
  Properties values;
  bool locatable = true;
};

// A wait in milliseconds, or WBEM_INFINITE.
bool valid_timeout(long timeout) {
  // Both sides are cast to 32-bit unsigned so that the comparison does not depend on the
  // signedness of the constant. -1 passes as infinite, -2 is refused. The value has no other
  // effect, as the rows are already in memory.
  return timeout >= 0 || uint32_t(timeout) == uint32_t(WBEM_INFINITE);
}

// Walks a result that is complete before the enumerator exists. Next turns each row into an object
// when it is asked for, so rows never fetched cost no objects. A failure stored at construction is
// reported by Next and Skip in place of rows.
class Enumerator final : public sim::com::Object<IEnumWbemClassObject> {
public:
  Enumerator(std::vector<Row> rows, bool forward_only, HRESULT deferred = S_OK)
      : rows_(std::make_shared<std::vector<Row>>(std::move(rows))), forward_only_(forward_only),
        deferred_(deferred) {}

  HRESULT STDMETHODCALLTYPE Reset(void) override {
    if (auto f = sim::fault("IEnumWbemClassObject::Reset")) return HRESULT(f->result);
    // A forward-only enumerator can neither be rewound nor cloned; Clone makes the same check.
    if (forward_only_) return WBEM_E_INVALID_OPERATION;
    position_ = 0;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE Next(long lTimeout, ULONG uCount, IWbemClassObject **apObjects,
                                 ULONG *puReturned) override {
    if (puReturned) *puReturned = 0;
    if (auto f = sim::fault("IEnumWbemClassObject::Next")) return HRESULT(f->result);
    if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
    if (!valid_timeout(lTimeout)) return WBEM_E_INVALID_PARAMETER;
    // A semisynchronous call reports a failed query here, as WMI does.
    if (FAILED(deferred_)) return deferred_;
    ULONG n = 0;
    while (n < uCount && position_ < rows_->size()) {
      const Row &r = (*rows_)[position_++];
      // The object gets its own copy of the values, so a Put on a result changes neither the
      // stored row nor what a clone hands out.
      apObjects[n++] = new ClassObject(r.def, true, r.values, r.locatable);
    }
    *puReturned = n;
    // With 3 rows left, a request for 5 returns 3 objects and WBEM_S_FALSE. If exactly 5 are left
    // the call reports full success, and only the next one returns 0 objects and WBEM_S_FALSE.
    return n == uCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink *) override {
    if (auto f = sim::fault("IEnumWbemClassObject::NextAsync")) return HRESULT(f->result);
    return WBEM_E_NOT_SUPPORTED; // the stand-in has no asynchronous delivery
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject **ppEnum) override {
    if (auto f = sim::fault("IEnumWbemClassObject::Clone")) return HRESULT(f->result);
    if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (forward_only_) return WBEM_E_INVALID_OPERATION;
    // The clone starts at the current position and then moves on its own. The rows are shared, not
    // copied.
    auto *copy = new Enumerator(*this);
    *ppEnum = copy;
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE Skip(long lTimeout, ULONG nCount) override {
    if (auto f = sim::fault("IEnumWbemClassObject::Skip")) return HRESULT(f->result);
    if (!valid_timeout(lTimeout)) return WBEM_E_INVALID_PARAMETER;
    if (FAILED(deferred_)) return deferred_;
    // The position never passes the end, so this subtraction cannot wrap. From row 7 of 10,
    // skipping 5 moves by 3 and returns WBEM_S_FALSE.
    size_t left = rows_->size() - position_;
    size_t n = std::min<size_t>(left, nCount);
    position_ += n;
    return n == nCount ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

private:
  Enumerator(const Enumerator &other)
      : sim::com::Object<IEnumWbemClassObject>(), rows_(other.rows_),
        forward_only_(other.forward_only_), deferred_(other.deferred_), position_(other.position_) {
  }

  // Constant and shared between clones, which is why Next has to copy values out of it.
  std::shared_ptr<const std::vector<Row>> rows_;
  bool forward_only_;
  // S_OK, or the failure of a query that was asked to return immediately.
  HRESULT deferred_;
  size_t position_ = 0;
};

// ---- Services -------------------------------------------------------------------

bool local_server(const std::string &server) {
  // An empty name, a dot, localhost and the machine's own name all mean this machine. Other
  // servers cannot be reached, and the callers turn that into their own error.
  return server.empty() || server == "." || same_name(server, "localhost") ||
         same_name(server, server_name());
}

// The namespace a path names (its own, or `current` for a relative path).
HRESULT namespace_of(const ObjectPath &p, const std::string &current, std::string &ns) {
  if (!local_server(p.server)) return WBEM_E_INVALID_OBJECT_PATH;
  // A relative path such as Class.Key="value" stays in the namespace the services object is
  // connected to.
  if (p.ns.empty()) {
    ns = current;
    return S_OK;
  }
  auto found = detail::find_namespace(p.ns);
  if (!found) return WBEM_E_INVALID_NAMESPACE;
  // The name is taken as find_namespace returns it, not as the caller wrote it.
  ns = *found;
  return S_OK;
}

// Parses an object path and finds its class: null (and S_OK) when its
// namespace has no such class.
HRESULT class_of_path(std::u16string_view text, const std::string &current,
                      std::optional<ObjectPath> &path, ClassPtr &cls) {
  path = ObjectPath::parse(text);
  if (!path) return WBEM_E_INVALID_OBJECT_PATH;
  std::string ns;
  HRESULT hr = namespace_of(*path, current, ns);
  if (FAILED(hr)) return hr;
  // A missing class is left to the callers, which report it differently: GetObject as
  // WBEM_E_NOT_FOUND, ExecMethod as WBEM_E_INVALID_CLASS.
  cls = detail::find_class(ns, path->cls);
  return S_OK;
}

// Finds the instance a keyed path names.
HRESULT find_instance(const ClassDef &cls, const ObjectPath &p, Properties &out) {
  // A class without keys has a single instance, addressed as Class=@, and a class with keys cannot
  // be addressed that way. A mismatch in either direction is refused.
  if (p.singleton != cls.key.empty()) return WBEM_E_INVALID_OBJECT_PATH;
  if (!p.singleton) {
    // Each key has to be given; a partial key does not select the first instance that fits.
    if (p.keys.size() != cls.key.size()) return WBEM_E_INVALID_OBJECT_PATH;
    for (const auto &k : p.keys) {
      // A key without a name, as in Class="x", is clear only when the class has exactly one key.
      // Named keys must be keys of the class, which also ensures that the lookups below find a
      // declaration.
      if (k.name.empty() ? cls.key.size() != 1 : !cls.is_key(k.name))
        return WBEM_E_INVALID_OBJECT_PATH;
    }
  }
  detail::TablePtr table = detail::table_of(cls);
  if (!table) return WBEM_E_PROVIDER_FAILURE;
  auto named = [&](const Properties &inst) {
    for (const auto &k : p.keys) {
      const std::string &name = k.name.empty() ? cls.key[0] : k.name;
      if (!detail::key_matches(inst.at(cls.find(name)->name), k)) return false;
    }
    // With no keys to compare, as for a singleton, the first row of the table is the match.
    return true;
  };
  // A text key narrows the search through its index.
  const detail::Table::Positions *some = nullptr;
  // The index is used for the first key alone. Its rows still go through `named`, which compares
  // the full key. When the first key is not textual, the whole table is scanned instead.
  if (!p.keys.empty()) {
    const PropertyDecl *first = cls.find(p.keys[0].name.empty() ? cls.key[0] : p.keys[0].name);
    if (detail::is_textual(first->type.base))
      some = table->find(first->name, detail::fold(p.keys[0].value));
  }
  auto found = [&](size_t i) {
    if (!named(table->rows[i])) return false;
    // The row is copied, so the caller's values do not depend on the table staying alive.
    out = table->rows[i];
    return true;
  };
  if (some) {
    for (size_t i : *some)
      if (found(i)) return S_OK;
    return WBEM_E_NOT_FOUND;
  }
  for (size_t i = 0; i < table->rows.size(); ++i)
    if (found(i)) return S_OK;
  return WBEM_E_NOT_FOUND;
}

// Runs a query in steps: parse the text, find the class, bind the condition to it, work out which
// properties the rows show, then pick the rows. Each failure returns before the first row is
// added, so `rows` is unchanged on error.
HRESULT run_query(const std::string &ns, std::u16string_view text, long flags,
                  std::vector<Row> &rows) {
  wql::Query q;
  HRESULT hr = wql::parse(text, q);
  if (FAILED(hr)) return hr;
  ClassPtr cls = detail::find_class(ns, q.cls);
  if (!cls) return WBEM_E_INVALID_CLASS;
  // Binding comes before any matching, because it is the step that checks the parsed query against
  // this class.
  hr = wql::bind(q, *cls);
  if (FAILED(hr)) return hr;

  // A property list gives reduced objects: only the selected properties, and
  // a path only when every key is among them (or the caller asked for one).
  ClassPtr shape = cls;
  bool locatable = true;
  if (!q.all) {
    // The copy keeps the class name and key list, and only its properties are cut down. The shared
    // definition must not be touched, as other objects use it.
    auto reduced = std::make_shared<ClassDef>(*cls);
    std::vector<std::string> wanted = q.properties;
    // This flag adds the keys to the selection, so the rows show key properties that the query did
    // not list.
    if (flags & WBEM_FLAG_ENSURE_LOCATABLE)
      for (const auto &k : cls->key)
        wanted.push_back(k);
    reduced->properties.clear();
    // Going through the class and not the selection keeps the declared order and drops repeats:
    // selecting B, A, B from a class that declares A then B gives A, B.
    for (const auto &p : cls->properties) {
      bool keep = false;
      for (const auto &w : wanted)
        keep = keep || same_name(w, p.name);
      if (keep) reduced->properties.push_back(p);
    }
    // For a class with key Id, selecting Name gives rows whose path is NULL, while selecting Name
    // and Id gives rows with a path. With no keys the loop does nothing and the rows stay
    // locatable.
    for (const auto &k : cls->key)
      locatable = locatable && reduced->find(k) != nullptr;
    shape = reduced;
  }
  // The condition is matched on the stored instances (those an index gives,
  // when it can); only the rows kept are copied, and only the properties
  // they show.
  detail::TablePtr table = detail::table_of(*cls);
  if (!table) return WBEM_E_PROVIDER_FAILURE;
  auto add = [&](const Properties &inst) {
    if (q.all) {
      rows.push_back(Row{shape, inst, locatable});
      return;
    }
    // Only the selected properties are copied. The end position is just a hint for speed, so
    // properties out of sorted order still land in the right place.
    Properties values;
    for (const auto &p : shape->properties)
      values.emplace_hint(values.end(), p.name, inst.at(p.name));
    rows.push_back(Row{shape, std::move(values), locatable});
  };
  // This covers the case where an index can serve the condition. The condition must exist whenever
  // candidates are returned, since its kind is read next.
  if (auto some = wql::candidates(q.where.get(), *table)) {
    // The index answers a lone comparison exactly; a longer condition is
    // matched on the rows it gives.
    bool exact = q.where->kind == wql::Condition::Compare;
    for (size_t i : *some)
      if (exact || wql::matches(q.where.get(), table->rows[i])) add(table->rows[i]);
    return S_OK;
  }
  // Without usable candidates each stored instance is tested. The condition pointer is null when
  // the query has no WHERE clause.
  for (const auto &inst : table->rows)
    if (wql::matches(q.where.get(), inst)) add(inst);
  return S_OK;
}

// Serves one namespace, read-only: it fetches objects by path, enumerates and queries instances,
// and runs methods. Each object or enumerator it hands out holds its own data or a shared
// definition, so it does not depend on this object staying alive.
class Services final : public sim::com::Object<IWbemServices> {
public:
  explicit Services(std::string ns) : ns_(std::move(ns)) {}

  HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR strNamespace, long lFlags, IWbemContext *,
                                          IWbemServices **ppWorkingNamespace,
                                          IWbemCallResult **ppResult) override {
    if (ppResult) *ppResult = nullptr;
    if (auto f = sim::fault("IWbemServices::OpenNamespace")) return HRESULT(f->result);
    if (!strNamespace || !ppWorkingNamespace || lFlags != 0) return WBEM_E_INVALID_PARAMETER;
    *ppWorkingNamespace = nullptr;
    std::string child = narrow(strNamespace);
    // Both slash forms are accepted as separators. The name is relative: opening cimv2 from root
    // looks up root\cimv2.
    std::replace(child.begin(), child.end(), '/', '\\');
    auto found = detail::find_namespace(ns_ + "\\" + child);
    if (!found) return WBEM_E_INVALID_NAMESPACE;
    *ppWorkingNamespace = new Services(*found);
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink *) override {
    return unsupported("IWbemServices::CancelAsyncCall");
  }
  HRESULT STDMETHODCALLTYPE QueryObjectSink(long, IWbemObjectSink **pp) override {
    return unsupported("IWbemServices::QueryObjectSink", pp);
  }

  HRESULT STDMETHODCALLTYPE GetObject(const BSTR strObjectPath, long lFlags, IWbemContext *,
                                      IWbemClassObject **ppObject,
                                      IWbemCallResult **ppCallResult) override {
    if (ppCallResult) *ppCallResult = nullptr;
    if (auto f = sim::fault("IWbemServices::GetObject")) return HRESULT(f->result);
    if (!ppObject) return WBEM_E_INVALID_PARAMETER;
    *ppObject = nullptr;
    // The accepted flags change nothing here, since the answer is always ready when the call
    // returns. Other flags are refused.
    if ((lFlags & ~(WBEM_FLAG_RETURN_IMMEDIATELY | WBEM_FLAG_USE_AMENDED_QUALIFIERS |
                    WBEM_FLAG_DIRECT_READ)) != 0)
      return WBEM_E_INVALID_PARAMETER;
    if (!strObjectPath || !*strObjectPath) {
      // An empty path gives an empty class, the start of a new class.
      auto def = std::make_shared<ClassDef>();
      // The new class has a namespace but no name and no properties yet, and so no path.
      // Properties are added to it with Put.
      def->ns = ns_;
      *ppObject = new ClassObject(def, false, {}, false);
      return WBEM_S_NO_ERROR;
    }
    std::optional<ObjectPath> path;
    ClassPtr cls;
    HRESULT hr = class_of_path(from_wide(strObjectPath), ns_, path, cls);
    if (FAILED(hr)) return hr;
    if (!cls) return WBEM_E_NOT_FOUND;
    // A path with neither keys nor the singleton mark names the class itself, so the definition is
    // returned and no table is read.
    if (path->keys.empty() && !path->singleton) {
      *ppObject = new ClassObject(cls, false, {}, true);
      return WBEM_S_NO_ERROR;
    }
    Properties values;
    hr = find_instance(*cls, *path, values);
    if (FAILED(hr)) return hr;
    *ppObject = new ClassObject(cls, true, std::move(values), true);
    return WBEM_S_NO_ERROR;
  }

  HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, long, IWbemContext *,
                                           IWbemObjectSink *) override {
    return unsupported("IWbemServices::GetObjectAsync");
  }
  HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject *, long, IWbemContext *,
                                     IWbemCallResult **pp) override {
    return unsupported("IWbemServices::PutClass", pp);
  }
  HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject *, long, IWbemContext *,
                                          IWbemObjectSink *) override {
    return unsupported("IWbemServices::PutClassAsync");
  }
  HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, long, IWbemContext *,
                                        IWbemCallResult **pp) override {
    return unsupported("IWbemServices::DeleteClass", pp);
  }
  HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, long, IWbemContext *,
                                             IWbemObjectSink *) override {
    return unsupported("IWbemServices::DeleteClassAsync");
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, long, IWbemContext *,
                                            IEnumWbemClassObject **pp) override {
    return unsupported("IWbemServices::CreateClassEnum", pp);
  }
  HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, long, IWbemContext *,
                                                 IWbemObjectSink *) override {
    return unsupported("IWbemServices::CreateClassEnumAsync");
  }
  HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject *, long, IWbemContext *,
                                        IWbemCallResult **pp) override {
    return unsupported("IWbemServices::PutInstance", pp);
  }
  HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject *, long, IWbemContext *,
                                             IWbemObjectSink *) override {
    return unsupported("IWbemServices::PutInstanceAsync");
  }
  HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, long, IWbemContext *,
                                           IWbemCallResult **pp) override {
    return unsupported("IWbemServices::DeleteInstance", pp);
  }
  HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, long, IWbemContext *,
                                                IWbemObjectSink *) override {
    return unsupported("IWbemServices::DeleteInstanceAsync");
  }

  HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR strFilter, long lFlags, IWbemContext *,
                                               IEnumWbemClassObject **ppEnum) override {
    if (auto f = sim::fault("IWbemServices::CreateInstanceEnum")) return HRESULT(f->result);
    if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (!strFilter) return WBEM_E_INVALID_PARAMETER;
    std::vector<Row> rows;
    // A failure here is not returned at once: hand_out decides whether the call fails or the
    // enumerator reports it later. The argument checks above fail the call whatever the flags say.
    HRESULT hr = enumerate(narrow(strFilter), rows);
    return hand_out(hr, std::move(rows), lFlags, ppEnum);
  }

  HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, long, IWbemContext *,
                                                    IWbemObjectSink *) override {
    return unsupported("IWbemServices::CreateInstanceEnumAsync");
  }

  HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, long lFlags,
                                      IWbemContext *, IEnumWbemClassObject **ppEnum) override {
    if (auto f = sim::fault("IWbemServices::ExecQuery")) return HRESULT(f->result);
    if (!ppEnum) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    if (!strQueryLanguage || !strQuery) return WBEM_E_INVALID_PARAMETER;
    // Only WQL is understood. As with the argument checks, this error comes back directly and is
    // never deferred to the enumerator.
    if (!same_name(narrow(strQueryLanguage), "WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    std::vector<Row> rows;
    // The flags go along because WBEM_FLAG_ENSURE_LOCATABLE changes which properties the rows
    // carry.
    HRESULT hr = run_query(ns_, from_wide(strQuery), lFlags, rows);
    return hand_out(hr, std::move(rows), lFlags, ppEnum);
  }

  HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, long, IWbemContext *,
                                           IWbemObjectSink *) override {
    return unsupported("IWbemServices::ExecQueryAsync");
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, long, IWbemContext *,
                                                  IEnumWbemClassObject **pp) override {
    return unsupported("IWbemServices::ExecNotificationQuery", pp);
  }
  HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, long, IWbemContext *,
                                                       IWbemObjectSink *) override {
    return unsupported("IWbemServices::ExecNotificationQueryAsync");
  }

  // Resolves the class, method, target instance, inputs and handler in that order, then runs the
  // handler before returning. When several things are wrong, the caller sees the error of the
  // earliest step.
  HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR strObjectPath, const BSTR strMethodName,
                                       long lFlags, IWbemContext *, IWbemClassObject *pInParams,
                                       IWbemClassObject **ppOutParams,
                                       IWbemCallResult **ppCallResult) override {
    if (ppOutParams) *ppOutParams = nullptr;
    if (ppCallResult) *ppCallResult = nullptr;
    if (auto f = sim::fault("IWbemServices::ExecMethod")) return HRESULT(f->result);
    if (!strObjectPath || !strMethodName) return WBEM_E_INVALID_PARAMETER;
    if ((lFlags & ~WBEM_FLAG_RETURN_IMMEDIATELY) != 0) return WBEM_E_INVALID_PARAMETER;
    std::u16string path_text = from_wide(strObjectPath);
    std::optional<ObjectPath> path;
    ClassPtr cls;
    HRESULT hr = class_of_path(path_text, ns_, path, cls);
    if (FAILED(hr)) return hr;
    if (!cls) return WBEM_E_INVALID_CLASS;
    const MethodDecl *m = cls->find_method(narrow(strMethodName));
    if (!m) return WBEM_E_INVALID_METHOD;

    // The names come from the definitions, not from the caller's spelling, so a handler sees one
    // form. Only the path is passed on as written.
    MethodCall call{cls->ns, cls->name, m->name, path_text, {}, {}};
    // The handler gets a copy of the instance's values as its target. A static method may also be
    // called through an instance path.
    if (!path->keys.empty() || path->singleton) {
      hr = find_instance(*cls, *path, call.target);
      if (FAILED(hr)) return hr;
    } else if (!m->is_static) {
      return WBEM_E_INVALID_METHOD_PARAMETERS; // an instance method needs an instance
    }
    // Inputs are checked before the handler is looked up, so the handler can rely on the declared
    // names and types.
    hr = read_inputs(*m, pInParams, call.in);
    if (FAILED(hr)) return hr;

    MethodHandler handler = detail::find_handler(cls->ns, cls->name, m->name);
    if (!handler) return WBEM_E_PROVIDER_NOT_CAPABLE;
    MethodResult result;
    // COM callers expect an HRESULT, so a standard exception from a handler is turned into a
    // provider failure and not let through the interface.
    try {
      result = handler(call);
    } catch (const std::exception &) {
      return WBEM_E_PROVIDER_FAILURE;
    }
    // This is the failure of the call as a whole, and no output object is made for it.
    if (FAILED(result.hr)) return result.hr;
    // For a method without outputs, success comes with a null ppOutParams, which was cleared at
    // the start.
    if (m->out.empty() || !ppOutParams) return WBEM_S_NO_ERROR;
    return make_outputs(*m, result.out, ppOutParams);
  }

  HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, long, IWbemContext *,
                                            IWbemClassObject *, IWbemObjectSink *) override {
    return unsupported("IWbemServices::ExecMethodAsync");
  }

private:
  // Changing the repository, asynchronous delivery and events are beyond
  // what this machine offers.
  static HRESULT unsupported(const char *call) {
    // A configured fault takes precedence, so even a call that is not offered can be made to
    // return a chosen error.
    if (auto f = sim::fault(call)) return HRESULT(f->result);
    return WBEM_E_NOT_SUPPORTED;
  }
  // The same for a call with an out pointer, which is cleared first.
  template <class T> static HRESULT unsupported(const char *call, T **out) {
    if (out) *out = nullptr;
    return unsupported(call);
  }

  // Lists the instances of exactly the named class, in table order. The rows share the class
  // definition and carry all properties, so each is locatable.
  HRESULT enumerate(const std::string &cls_name, std::vector<Row> &rows) const {
    ClassPtr cls = detail::find_class(ns_, cls_name);
    if (!cls) return WBEM_E_INVALID_CLASS;
    detail::TablePtr table = detail::table_of(*cls);
    if (!table) return WBEM_E_PROVIDER_FAILURE;
    for (const auto &inst : table->rows)
      rows.push_back(Row{cls, inst, true});
    return S_OK;
  }

  // With WBEM_FLAG_RETURN_IMMEDIATELY the call succeeds and the enumerator
  // reports a failure at its first Next; otherwise the call itself fails.
  static HRESULT hand_out(HRESULT hr, std::vector<Row> rows, long flags,
                          IEnumWbemClassObject **ppEnum) {
    bool forward_only = (flags & WBEM_FLAG_FORWARD_ONLY) != 0;
    // At this point `rows` is empty if hr is a failure, so an enumerator made for it has nothing
    // but the error to report.
    if (FAILED(hr) && !(flags & WBEM_FLAG_RETURN_IMMEDIATELY)) return hr;
    *ppEnum = new Enumerator(std::move(rows), forward_only, hr);
    return WBEM_S_NO_ERROR;
  }

  // Builds the full set of declared inputs for a handler: each starts as a typed null, and the
  // caller's values replace some of them. A null parameter object means that all inputs stay null.
  static HRESULT read_inputs(const MethodDecl &m, IWbemClassObject *in, Properties &out) {
    for (const auto &p : m.in)
      out[p.name] = Value(p.type);
    if (!in) return WBEM_S_NO_ERROR;
    // The values are read directly from the object, which works only for objects made here. Any
    // other implementation is refused.
    auto *params = dynamic_cast<ClassObject *>(in);
    if (!params) return WBEM_E_INVALID_PARAMETER;
    for (const auto &[name, value] : params->values()) {
      const PropertyDecl *decl = nullptr;
      for (const auto &p : m.in)
        if (same_name(p.name, name)) decl = &p;
      if (!decl) {
        // An extra property is tolerated while it is null, because then it says nothing. With a
        // value it would be silently lost, so it is an error.
        if (value.is_null()) continue;
        return WBEM_E_INVALID_METHOD_PARAMETERS;
      }
      // The types must match exactly, array flag included. Put has normally converted the value
      // already, so a difference means the parameter object was not built from this method's
      // signature.
      if (!value.is_null() && value.type() != decl->type) return WBEM_E_INVALID_METHOD_PARAMETERS;
      // Stored under the declared spelling, which may differ in case from the caller's.
      out[decl->name] = value;
    }
    return WBEM_S_NO_ERROR;
  }

  HRESULT make_outputs(const MethodDecl &m, const sim::json &values,
                       IWbemClassObject **ppOutParams) const {
    // The outputs form an instance of a parameter class, so it supports Get and enumeration like
    // any other object but has no path.
    auto def = parameters_def(ns_, m.out);
    Properties props;
    try {
      props = detail::instance_from_json(*def, values);
    } catch (const std::exception &) {
      return WBEM_E_PROVIDER_FAILURE; // the provider answered outside its signature
    }
    *ppOutParams = new ClassObject(def, true, std::move(props), false);
    return WBEM_S_NO_ERROR;
  }

  std::string ns_;
};

// ---- Locator --------------------------------------------------------------------

bool valid_locale(const BSTR locale) {
  // A missing or empty locale means the default. Otherwise MS_ must be followed by at least one
  // hex digit and nothing else: MS_409 passes, MS_ is too short and MS_40G is refused.
  if (!locale || !*locale) return true;
  std::string l = narrow(locale);
  if (l.size() < 4 || !same_name(l.substr(0, 3), "MS_")) return false;
  return l.find_first_not_of("0123456789abcdefABCDEF", 3) == std::string::npos;
}

// Checks the connection request and hands out services for one existing namespace. It keeps no
// state, so one locator can connect many times.
class Locator final : public sim::com::Object<IWbemLocator> {
public:
  HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR strUser,
                                          const BSTR strPassword, const BSTR strLocale,
                                          long lSecurityFlags, const BSTR, IWbemContext *,
                                          IWbemServices **ppNamespace) override {
    if (auto f = sim::fault("IWbemLocator::ConnectServer")) return HRESULT(f->result);
    if (!ppNamespace) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    if (!strNetworkResource || !valid_locale(strLocale)) return WBEM_E_INVALID_PARAMETER;
    if ((lSecurityFlags & ~WBEM_FLAG_CONNECT_USE_MAX_WAIT) != 0) return WBEM_E_INVALID_PARAMETER;
    std::string server, name;
    if (!detail::split_namespace(from_wide(strNetworkResource), server, name))
      return WBEM_E_INVALID_NAMESPACE;
    // The server is checked before the credentials, so a remote name gives the RPC error even when
    // a user is supplied.
    if (!local_server(server)) return HRESULT_FROM_WIN32(1722); // RPC_S_SERVER_UNAVAILABLE
    // WMI does not take a user name or password for a local connection, which runs as the caller.
    // Empty strings count as not given.
    if ((strUser && *strUser) || (strPassword && *strPassword)) return WBEM_E_LOCAL_CREDENTIALS;
    auto ns = detail::find_namespace(name);
    if (!ns) return WBEM_E_INVALID_NAMESPACE;
    // The connection is the process's first proxy: COM security is now set.
    sim::com::note_security_used();
    *ppNamespace = new Services(*ns);
    return WBEM_S_NO_ERROR;
  }
};

// The constructor of the one static object registers the class when the program loads, so no
// set-up call is needed before CoCreateInstance. register_class therefore has to work while
// statics of other files may not be built yet.
struct LocatorClass {
  LocatorClass() {
    // Each creation makes a new Locator, and hand_out then asks it for the interface the caller
    // wants.
    sim::com::register_class(CLSID_WbemLocator, CLSCTX_INPROC_SERVER, [](REFIID riid, void **ppv) {
      return sim::com::hand_out(new Locator, riid, ppv);
    });
  }
} g_locator_class;

} // namespace
} // namespace sim::wmi
