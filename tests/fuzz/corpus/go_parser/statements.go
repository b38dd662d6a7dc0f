package s

import "errors"

var ErrX = errors.New("x")

const (
	a = iota
	b
)

func f(c chan int, v any) (err error) {
L:
	for i := 0; i < 10; i++ {
		select {
		case x, ok := <-c:
			if !ok {
				break L
			}
			_ = x
		case c <- 1:
		default:
			goto L
		}
	}
	switch t := v.(type) {
	case int, []string:
		_ = t
	}
	defer func() { recover() }()
	go func() {}()
	_ = struct{ a int `tag:"x"` }{a: 0x1p-2 + 'a' + 1_000}
	return ErrX
}
