# Names of current C++ compilers through untwist, by construct.  Names with
# a source in tests/demangle/modern/ are clang++ output (modern/names.txt);
# the others are written from the mangling grammar for forms that clang 14
# does not emit.  Each group's names go through one run, one line each.

GROUPS = [
    ("three-way comparison", [
        ("_ZNK5PointssERKS_", "Point::operator<=>(Point const&) const"),
        ("_Z12spaceship_ofIdEDTssfp_fp0_ET_S1_",
         "decltype ({parm#1}<=>{parm#2}) spaceship_of<double>(double, "
         "double)"),
    ]),
    ("char8_t and decltype(auto)", [
        ("_Z7take_u8DuPKDu", "take_u8(char8_t, char8_t const*)"),
        ("_Z9char8_argILDu122EEiv", "int char8_arg<(char8_t)122>()"),
        ("_ZNSt11char_traitsIDuE6assignERDuRKDu",
         "std::char_traits<char8_t>::assign(char8_t&, char8_t const&)"),
        ("_Z10forward_itIRiEDcOT_", "decltype(auto) forward_it<int&>(int&)"),
    ]),
    ("floating-point types of given width", [
        ("_Z9take_halfDF16_PDF16_", "take_half(_Float16, _Float16*)"),
        ("_Z5scaleIfET_S0_DF16_", "float scale<float>(float, _Float16)"),
        ("_Z7half_ofIfEDTmlfp_cvDF16_Ld3fe0000000000000EET_",
         "decltype ({parm#1}*((_Float16)((double)[3fe0000000000000]))) "
         "half_of<float>(float)"),
        ("_Z1fDF32xDF128_DF16b",
         "f(_Float32x, _Float128, std::bfloat16_t)"),
    ]),
    ("bit-precise integers", [
        ("_Z9take_bitsDB7_DU33_",
         "take_bits(_BitInt(7), unsigned _BitInt(33))"),
        ("_Z19take_dependent_bitsILi9EEvDBT__DUT__",
         "void take_dependent_bits<9>(_BitInt(9), unsigned _BitInt(9))"),
    ]),
    ("inheriting and unified constructors", [
        ("_ZN7DerivedCI24BaseEid", "Derived::Derived(int, double)"),
        ("_ZN7VirtualCI14BaseEid", "Virtual::Virtual(int, double)"),
        ("_ZN7DerivedCI24BaseIiEEPT_", "Derived::Derived<int>(int*)"),
        ("_ZN1AC4Ev", "A::A()"),
        ("_ZN1AD4Ev", "A::~A()"),
    ]),
    ("structured bindings", [
        ("_ZDC11bound_first12bound_secondE", "[bound_first, bound_second]"),
        ("_ZN2nsDC4ns_a4ns_bEE", "ns::[ns_a, ns_b]"),
    ]),
    ("exception specifications in function types", [
        ("_Z13call_noexceptPDoFvvE", "call_noexcept(void (*)() noexcept)"),
        ("_Z11take_methodM4PairKDoFivE",
         "take_method(int (Pair::*)() const noexcept)"),
        ("_Z13conditionallyILb1EEvPDOT_EFvvE",
         "void conditionally<true>(void (*)() noexcept(true))"),
        ("_Z1fM1ADoFivRE", "f(int (A::*)() & noexcept)"),
        ("_Z1fPDwicEFvvE", "f(void (*)() throw(int, char))"),
        ("_Z1fPDxFvvE", "f(void (*)() transaction_safe)"),
    ]),
    ("generic and template lambdas", [
        ("_ZNK7genericMUlT_OT0_E_clIiiEEDaS0_S2_",
         "auto generic::{lambda(auto:1, auto:2&&)#1}::operator()<int, int>"
         "(int, int&&) const"),
        ("_ZNK8variadicMUlDpT_E_clIJiiEEEDaS1_",
         "auto variadic::{lambda(auto:1...)#1}::operator()<int, int>"
         "(int, int) const"),
        ("_ZNK9templatedMUlTyTniRAT0__T_E_clIiLi3EEEDaS2_",
         "auto templated::{lambda<typename $T, int $N>($T (&) [$N])#1}::"
         "operator()<int, 3>(int (&) [3]) const"),
        ("_ZZ10make_adderIiEDaT_ENKUlS0_E_clIlEEDaS0_",
         "auto auto make_adder<int>(int)::{lambda(auto:1)#1}::"
         "operator()<long>(long) const"),
        ("_ZZ11use_lambdasvENK3$_0clIiEEDaT_",
         "auto use_lambdas()::$_0::operator()<int>(int) const"),
        ("_ZZ1fvENKUlTyT_QsrT_1vE_clIiEEDaS_",
         "auto f()::{lambda<typename $T>($T) requires $T::v#1}::"
         "operator()<int>(int) const"),
        ("_ZZ1fvENKUlTpTyTtTyEDpT_E_clIJiiEiEEDav",
         "auto f()::{lambda<typename ...$T, template<typename> typename "
         "$TT>($T...)#1}::operator()<int, int, int>() const"),
    ]),
    ("fold expressions", [
        ("_Z8sum_leftIJidEEDTflplfp_EDpT_",
         "decltype ((... + {parm#1})) sum_left<int, double>(int, double)"),
        ("_Z9sum_rightIJiiEEDTfrplfp_EDpT_",
         "decltype (({parm#1} + ...)) sum_right<int, int>(int, int)"),
        ("_Z13sum_init_leftIJiiEEDTfLplLi0Efp_EDpT_",
         "decltype (((0) + ... + {parm#1})) sum_init_left<int, int>"
         "(int, int)"),
        ("_Z14sum_init_rightIJiiEEDTfRplfp_Li0EEDpT_",
         "decltype (({parm#1} + ... + (0))) sum_init_right<int, int>"
         "(int, int)"),
        ("_Z6all_ofIJbbEEDTfraafp_EDpT_",
         "decltype (({parm#1} && ...)) all_of<bool, bool>(bool, bool)"),
    ]),
    ("sizeof..., noexcept, typeid and other operators", [
        ("_Z8count_ofIJiiiEEPAsZT__cDpT_",
         "char (*count_of<int, int, int>(int, int, int)) "
         "[sizeof... (int, int, int)]"),
        ("_Z10count_argsIJiiEEPAsZfp__cDpT_",
         "char (*count_args<int, int>(int, int)) [sizeof... ({parm#1})]"),
        ("_Z1fIJiiEEDTsPDpT_EEDpT_",
         "decltype (sizeof... (int, int)) f<int, int>(int, int)"),
        ("_Z11noexcept_ofIiEPAplnxplfp_fp_Li1E_cT_",
         "char (*noexcept_of<int>(int)) [(noexcept ({parm#1}+{parm#1}))+(1)]"),
        ("_Z7type_idIiEDTcmtefp_Li0EET_",
         "decltype ((typeid {parm#1}),(0)) type_id<int>(int)"),
        ("_Z12type_id_typeIiEDTcmtiT_Li0EES0_",
         "decltype ((typeid (int)),(0)) type_id_type<int>(int)"),
        ("_Z1fIiEDTawfp_ET_", "decltype (co_await {parm#1}) f<int>(int)"),
        # alignof of a type reads a type, a substitution candidate: S0_ is
        # the int that T_ stands for, not the array.
        ("_Z7alignedIiEPAatT__cS0_",
         "char (*aligned<int>(int)) [alignof (int)]"),
        ("_ZN1AawEv", "A::operator co_await()"),
    ]),
    ("unresolved names", [
        ("_ZN4llvm10checkedAddIiEENSt9enable_ifIXsr3std9is_signedIT_EE5value"
         "ENS_8OptionalIS2_EEE4typeES2_S2_",
         "std::enable_if<std::is_signed<int>::value, llvm::Optional<int> >"
         "::type llvm::checkedAdd<int>(int, int)"),
        ("_Z1fIiEDTsrNT_1x1yE1zET_", "decltype (int::x::y::z) f<int>(int)"),
        ("_Z1fIiEDTgssr1x1yE1zET_", "decltype (::x::y::z) f<int>(int)"),
        ("_Z1fIiEDTsrT_onplIiEET_",
         "decltype (int::operator+<int>) f<int>(int)"),
        ("_Z15destructor_callI6MemberEDTcldtfp_dnT_EES1_",
         "decltype (({parm#1}.~Member)()) destructor_call<Member>(Member)"),
        ("_Z13operator_callI6NestedEDTcldtfp_onpsfp_EET_",
         "decltype (({parm#1}.(operator+))({parm#1})) "
         "operator_call<Nested>(Nested)"),
        # The older "sr <type> <name>" keeps its reading.
        ("_Z1fIiEDTsr1A1xET_", "decltype (A::x) f<int>(int)"),
    ]),
    ("other expressions", [
        ("_Z1fIiEDTcp1gfp_EET_", "decltype (g({parm#1})) f<int>(int)"),
        ("_Z1fIiEDTu3fooT_EET_", "decltype (foo(int)) f<int>(int)"),
        ("_Z1fIiEDTfpK_ET_", "decltype ({parm#1}) f<int>(int)"),
        ("_Z1fIiEDTfL0p_ET_", "decltype ({parm#1}) f<int>(int)"),
        ("_Z1fIiEDTtl1Adi1xLi1Edi1yfp_EET_",
         "decltype (A{.x = 1, .y = {parm#1}}) f<int>(int)"),
        ("_Z1fIXadsoiL_Z12global_arrayE8EEEvv",
         "void f<&(global_array.<int at offset 8>)>()"),
        ("_Z1fIXadsoiL_Z1sE_1pEEEvv", "void f<&(s.<int at offset 0>)>()"),
        ("_Z1fIiEDTtl1AdxLi0ELi1EdXLi1ELi3Efp_EET_",
         "decltype (A{[0] = 1, [1 ... 3] = {parm#1}}) f<int>(int)"),
        ("_ZSt12construct_atIDuJRKDuEEDTgsnwcvPvLi0E_T_pispclsr3stdE7declval"
         "IT0_EEEEPS3_DpOS4_",
         "decltype (::new ((void*)(0)) char8_t(std::declval<char8_t const&>"
         "())) std::construct_at<char8_t, char8_t const&>(char8_t*, "
         "char8_t const&)"),
    ]),
    ("literals", [
        ("_Z12with_nullptrIPiEDTcmeqfp_LDnELi0EET_",
         "decltype (({parm#1}==nullptr),(0)) with_nullptr<int*>(int*)"),
        ("_Z1fILDnEEvv", "void f<nullptr>()"),
        ("_Z1fILA4_KcEEvv", "void f<string literal>()"),
        ("_Z9with_wideIiEDTcmplplplplfp_Lw120ELDs121ELDi122ELDu119ELi0EET_",
         "decltype ((((({parm#1}+((wchar_t)120))+((char16_t)121))"
         "+((char32_t)122))+((char8_t)119)),(0)) with_wide<int>(int)"),
    ]),
    ("special names", [
        ("_ZGR1x_", "reference temporary #0 for x"),
        ("_ZGR1xA_", "reference temporary #11 for x"),
        ("_ZGRN4grpc6Status2OKE_", "reference temporary #0 for grpc::Status::OK"),
        ("_ZTAXtl7LiteralLi1EEE", "template parameter object for Literal{1}"),
    ]),
    ("types", [
        ("_Z1fTs1ATu1UTe1E", "f(struct A, union U, enum E)"),
        ("_Z1fu3fooIiE", "f(foo<int>)"),
        ("_Z1fU3fooIiEi", "f(int foo<int>)"),
        ("_Z1fDk1CIiE", "f(C<int> auto)"),
        ("_Z1fDK1C", "f(C decltype(auto))"),
    ]),
    ("requires-clauses", [
        ("_Z1fIiEvT_Q1b", "void f<int>(int) requires b"),
        ("_Z1fIiQ1bEvT_", "void f<int>(int)"),
    ]),
    ("module names", [
        ("_ZW3mod1fv", "f@mod()"),
        ("_ZW3modWP4part1fv", "f@mod:part()"),
        ("_ZW3modW3sub1fv", "f@mod.sub()"),
        ("_ZNW3mod1AC2Ev", "A@mod::A()"),
    ]),
]

CASES = [
    dict(name=title, args=[name for name, _ in names],
         stdout="".join(text + "\n" for _, text in names))
    for title, names in GROUPS
]

CASES += [
    dict(name="-p drops the parameters of the new forms",
         args=["-p", "_ZN7DerivedCI24BaseEid", "_Z13call_noexceptPDoFvvE"],
         stdout="Derived::Derived\ncall_noexcept\n"),
    dict(name="names in text", stdin="at _ZNK5PointssERKS_+4 (_Z7take_u8DuPKDu)\n",
         stdout="at Point::operator<=>(Point const&) const+4 "
                "(take_u8(char8_t, char8_t const*))\n"),
    dict(name="malformed new forms are echoed",
         args=["_ZN1AC6Ev", "_Z1fDF_", "_Z1fDB_", "_ZDCE", "_Z1fDoi",
               "_Z1fIiEDTflfp_ET_", "_ZGR1x0A", "_ZW3mod"],
         stdout="_ZN1AC6Ev\n_Z1fDF_\n_Z1fDB_\n_ZDCE\n_Z1fDoi\n"
                "_Z1fIiEDTflfp_ET_\n_ZGR1x0A\n_ZW3mod\n"),
]
